#pragma once

#include "exchange/RZImporter.h"
#include "exchange/RZStudyArchiveParser.h"

#include <QList>

class RZCase;
class RZCollectionCase;
class RZManagedObjectContext;
class RZManualCase;
class RZNote;
class RZNoteFacet;

// Reads a study archive (see RZStudyArchiveParser) into groups, stacks and notes, in two
// passes over the archive: the first counts the notes, so that the second, which makes them,
// can report progress. New root cases follow the existing ones; notes of "Ungrouped" belong
// to no stack. An archive that makes no note imports nothing, not even its groups and stacks.
class RZStudyArchiveImporter : public RZImporter, private RZStudyArchiveParserDelegate
{
public:
    static bool canImportCases() { return true; }
    static QStringList importTypes();

    // Fails with error 500, the parser's error beneath it, when the archive cannot be read.
    bool importFromPath(const QString &path, RZLibrary *library, ns::Error *error) override;

private:
    bool singlePassWithFile(const QString &path, ns::Error *error);
    // Gives the current note at least `facetIndex` facets.
    void addNoteFacetsForFacetIndex(int facetIndex);
    RZNoteFacet *facetForIndex(int facetIndex);
    // Places a new case in the current group, or after the root cases.
    void placeNewCase(RZCase *aCase);
    void forgetCurrentObjects();

    void delimitedColumnsArchiveParserDidBegin(RZStudyArchiveParser *parser) override;
    void delimitedColumnsArchiveParserDidFinish(RZStudyArchiveParser *parser) override;
    void delimitedColumnsArchiveParserDidFail(RZStudyArchiveParser *parser) override;
    void delimitedColumnsArchiveParserDidBeginGroup(RZStudyArchiveParser *parser, const QString &name) override;
    void delimitedColumnsArchiveParserDidFinishGroup(RZStudyArchiveParser *parser, const QString &name) override;
    void delimitedColumnsArchiveParserDidBeginDocument(RZStudyArchiveParser *parser, const QString &name) override;
    void delimitedColumnsArchiveParserDidFinishDocument(RZStudyArchiveParser *parser, const QString &name) override;
    void delimitedColumnsArchiveParserDidBeginNote(RZStudyArchiveParser *parser) override;
    void delimitedColumnsArchiveParserDidFinishNote(RZStudyArchiveParser *parser) override;
    void delimitedColumnsArchiveParserDidParseText(
        RZStudyArchiveParser *parser, const QString &text, int facet) override;
    void delimitedColumnsArchiveParserDidParseHTML(
        RZStudyArchiveParser *parser, const QString &html, int facet) override;
    void delimitedColumnsArchiveParserDidParseImageFile(
        RZStudyArchiveParser *parser, const QString &path, int facet) override;
    void delimitedColumnsArchiveParserDidParseAudioFile(
        RZStudyArchiveParser *parser, const QString &path, int facet) override;
    void delimitedColumnsArchiveParserDidParseVideoFile(
        RZStudyArchiveParser *parser, const QString &path, int facet) override;

    // The object of the import context with the ID; null for a null ID.
    template <class T> T *importedObject(const ns::ManagedObjectID &objectID) const;
    // The staged stack that holds the notes of no stack until the import ends.
    RZManualCase *looseNotesStack();
    // Takes the notes of no stack out of their holding stack and deletes it, for the last save.
    bool releaseLooseNotes(ns::Error *error);

    // Per import. Objects the import keeps across its batches are kept by ID: a batch's save
    // lets every object of the context go.
    RZManagedObjectContext *m_importContext = nullptr;
    bool m_countPass = false;
    quint64 m_noteCount = 0;
    quint64 m_totalNoteCount = 0;
    // The notes the second pass kept: a row without content makes none.
    quint64 m_madeNoteCount = 0;
    float m_rootCaseInsertionPriority = 1.0f;
    // The open groups, innermost last.
    QList<ns::ManagedObjectID> m_collectionCaseIDs;
    ns::ManagedObjectID m_manualCaseID;
    ns::ManagedObjectID m_looseNotesStackID;
    RZNote *m_note = nullptr;
    // The order priority of the current stack's last note.
    float m_notePriority = 0.0f;
    qsizetype m_notesInBatch = 0;
    ns::Error m_batchError;
};
