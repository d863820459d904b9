#pragma once

#include "model/RZContextSavingExtensions.h"
#include "model/RZFacetPermutation.h"
#include "model/RZMediaFile.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"

#include <QStringList>

// The objects that hang from no note in a stack: a note in no stack, a facet of no note, a
// medium of no facet, a prompt or a study event of no note. Where every note sits in a stack
// these are strays, as reading a note list that names what lies beyond its note (the note's
// stack, a facet's note, a medium's facet, a prompt's facet) would leave behind.
inline QStringList objectsOutsideTheTree(ns::ManagedObjectContext &context)
{
    QStringList outside;
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(context, QStringLiteral("RZNote"))) {
        auto *note = dynamic_cast<RZNote *>(object);
        if (!note || note->manualCase())
            continue;
        QStringList texts;
        for (RZNoteFacet *facet : note->noteFacets())
            texts.append(facet->plainString());
        outside.append(QStringLiteral("note ") + texts.join(QLatin1Char('|')));
    }
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(context, QStringLiteral("RZNoteFacet"))) {
        if (auto *facet = dynamic_cast<RZNoteFacet *>(object); facet && !facet->note())
            outside.append(QStringLiteral("facet ") + facet->plainString());
    }
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(context, QStringLiteral("RZMediaFile"))) {
        auto *media = dynamic_cast<RZMediaFile *>(object);
        if (media && !media->noteFacetOfImage() && !media->noteFacetOfImageThumbnail() && !media->noteFacetOfVideo()
            && !media->noteFacetOfVideoPoster() && !media->noteFacetOfAudio())
            outside.append(QStringLiteral("medium ") + media->type());
    }
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(context, QStringLiteral("RZFacetPermutation"))) {
        if (auto *prompt = dynamic_cast<RZFacetPermutation *>(object); prompt && !prompt->note())
            outside.append(QStringLiteral("prompt ") + prompt->promptFacetIdentifier());
    }
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(context, QStringLiteral("RZStudyEvent"))) {
        if (auto *event = dynamic_cast<RZStudyEvent *>(object); event && !event->note())
            outside.append(QStringLiteral("study event ") + event->promptFacetIdentifier());
    }
    return outside;
}
