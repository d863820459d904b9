#pragma once

#include "browse/screens/BrowseStoryboard.h"
#include "model/RZNoteTemplate.h"
#include "platform/ui/ProgressOverlay.h"
#include "screenkit/RZBrowseStoryboardNames.h"
#include "screenkit/ScreenFixture.h"

#include <memory>

// The screen fixture over stacks A, B and C with notes, the browsing screens registered.
struct BrowseScreensFixture : ScreenFixture<NotesFixture> {
    explicit BrowseScreensFixture(Shown shown = Shown::Now, ui::ViewController *rootScreen = nullptr)
        : ScreenFixture(shown, rootScreen)
    {
        RZRegisterBrowseStoryboards();
    }
};

// Notes "long" and "other" at the end of the stack, each with a second facet of ten megabytes
// of one paragraph; only the first ends in words that kSearchOfTheirEnd finds.
inline void addTenMegabyteNotes(NotesFixture &fixture, RZManualCase *stack)
{
    const QString sentence = QStringLiteral("Lorem ipsum dolor sit amet. ");
    const QString lorem = sentence.repeated(10 * 1024 * 1024 / sentence.size());
    fixture.note(stack, { QStringLiteral("long"), lorem + QString::fromUtf8("Cr\u00e8me BR\u00dbL\u00c9E") });
    fixture.note(stack, { QStringLiteral("other"), lorem });
}
// In another case and with other accents.
inline const QString kSearchOfTheirEnd = QString::fromUtf8("cr\u00e8me brulee");

// A screen registered under another family's name, recording what it was handed.
class RecordingScreen final : public ui::ViewController, public RZCaseSettingsReceiver, public RZMoveNotesReceiver
{
public:
    std::shared_ptr<RZCasesController> casesController;
    RZCase *editedCase = nullptr;
    std::optional<bool> copyNotes;

    void setCasesController(const std::shared_ptr<RZCasesController> &controller) override
    {
        casesController = controller;
    }
    void setEditedCase(RZCase *aCase) override { editedCase = aCase; }
    void setCopyNotes(bool copy) override { copyNotes = copy; }
};

// Records the overlays shown through the shell's maker.
struct OverlayRecorder {
    struct Overlay : ui::ProgressOverlay {
        explicit Overlay(OverlayRecorder *recorder)
            : recorder(recorder)
        {
            ++recorder->shown;
        }
        ~Overlay() override { ++recorder->hidden; }
        OverlayRecorder *recorder;
    };
    int shown = 0;
    int hidden = 0;
    QStringList texts;
    QList<QWidget *> hosts;
    OverlayRecorder()
    {
        ui::ProgressOverlay::setMaker([this](QWidget *host, const QString &text) {
            texts.append(text);
            hosts.append(host);
            return std::make_unique<Overlay>(this);
        });
    }
    ~OverlayRecorder() { ui::ProgressOverlay::setMaker({}); }
};

// The built-in template that names the first facet "Question" and the second "Answer".
inline RZNoteTemplate *questionAndAnswerTemplate(ns::ManagedObjectContext *context)
{
    for (RZNoteTemplate *noteTemplate : RZNoteTemplate::allNoteTemplatesInManagedObjectContext(context)) {
        if (noteTemplate->uniqueId() == QStringLiteral("Question and Answer"))
            return noteTemplate;
    }
    return nullptr;
}

// How many of the stack's notes carry that template's layout.
inline int notesStyledAsQuestionAndAnswer(RZManualCase *stack)
{
    int styled = 0;
    for (RZNote *note : stack->notes())
        styled += note->noteFacets().first()->role() == QStringLiteral("Question") ? 1 : 0;
    return styled;
}
