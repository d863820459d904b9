#pragma once

#include <QString>

class RZNote;
class RZNoteTemplate;

// Templates made from the note being edited.
namespace RZTemplateMaking
{

// The typed name without surrounding white space, or "Untitled Template" when nothing is left.
QString templateTitle(const QString &typed);
// A new custom template in the note's context with the note's layout (facets with roles and
// appearance, no texts or media), placed after every template there is, built-in ones too.
RZNoteTemplate *insertTemplateFromNote(RZNote *note, const QString &title);
// Gives the template the note's layout; its title, kind and place stay.
void modifyTemplateWithNote(RZNoteTemplate *noteTemplate, const RZNote *note);

} // namespace RZTemplateMaking
