#pragma once

#include <QString>

// What a view lays out of a text that may hold megabytes: the beginning it can show. Laying a
// text out takes time with its length, whatever part of it shows; a whole one held the window
// for seconds. None of this changes what is stored.
namespace RZBoundedText
{

// What a tooltip shows of a text: a few lines' worth.
constexpr qsizetype kToolTipLength = 1000;

// The text's first `length` characters at most, never ending between the halves of a
// surrogate pair; where the text goes on, an ellipsis follows when `ellipsis` asks for one.
QString beginning(const QString &text, qsizetype length, bool ellipsis = false);
// The first `length` characters at most of the text with its white space simplified as
// QString::simplified() does, read only as far as they need.
QString simplifiedBeginning(const QString &text, qsizetype length);
// The beginning of an HTML text that holds at most `length` characters of text, an entity
// counting as one; cut only after a whole tag or entity. What it leaves open the parser closes.
QString htmlBeginning(const QString &html, qsizetype length);

} // namespace RZBoundedText
