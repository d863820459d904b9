#pragma once

#include "platform/coredata/Predicate.h"

#include <QString>
#include <QVariantList>

namespace ns
{

// The predicate format language, read by parse() and written by Predicate::predicateFormat().
//
//   predicate   := or
//   or          := and (("OR" | "||") and)*
//   and         := not (("AND" | "&&") not)*
//   not         := ("NOT" | "!") not | "(" predicate ")" | "TRUEPREDICATE" | "FALSEPREDICATE"
//                | ["ANY" | "ALL"] expression operator ["[" c|d|cd "]"] expression
//   operator    := "=" "==" "!=" "<>" "<" "<=" "=<" ">" ">=" "=>" IN LIKE BEGINSWITH ENDSWITH
//                  CONTAINS MATCHES BETWEEN
//   expression  := key path | SELF | $NAME | "string" | 'string' | number | NIL | NULL | YES
//                | NO | TRUE | FALSE | DATE("ISO 8601 instant") | DATA("base64")
//                | "{" expression, ... "}" | "(" expression ")" | %@ | %K | %d | %f ...
//   key path    := component ("." component)*, a component an identifier, #identifier (a key
//                  spelled like a keyword), @operator, or %K
//
// Keywords are case-insensitive. Inside a quoted string placeholders are literal text and %%
// is a single percent sign.
class PredicateParser
{
public:
    static Predicate parse(const QString &format, const QVariantList &arguments, Error *error);

    // What the printer needs to write text that parses back.
    static bool isIdentifier(const QString &text);
    static bool isReservedWord(const QString &word);
    static QString quotedString(const QString &text);
};

} // namespace ns
