/*
 * Turns a predicate format string and its arguments into a Predicate tree in two passes. The Lexer
 * cuts the whole string into tokens and binds each placeholder to its argument; the Parser then
 * reads the tokens by recursive descent, with methods for OR, AND, NOT and comparisons calling
 * each other in order of precedence. Either pass stops at its first failure, whose position ends
 * up in the Error, and the result is then an empty Predicate. The remaining PredicateParser
 * methods serve code that writes predicate text, telling which names can stand as keys and quoting
 * strings so that this lexer reads them back unchanged.
 */
#include "platform/coredata/PredicateParser.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/CoreDataLogging.h"

#include <QDateTime>
#include <QSet>
#include <limits>

namespace ns
{

namespace
{

// Entries are in upper case because isReservedWord() converts its argument before the lookup. Each
// word the parser tests as a keyword has to be listed, or keyPath() would accept it as a name.
// DATE and DATA are absent because they are special only before a parenthesis. Adding a word makes
// predicates with a bare key of that name fail until they write it with '#'.
const QSet<QString> &reservedWords()
{
    static const QSet<QString> words = {
        QStringLiteral("AND"),
        QStringLiteral("OR"),
        QStringLiteral("NOT"),
        QStringLiteral("IN"),
        QStringLiteral("LIKE"),
        QStringLiteral("BEGINSWITH"),
        QStringLiteral("ENDSWITH"),
        QStringLiteral("CONTAINS"),
        QStringLiteral("MATCHES"),
        QStringLiteral("BETWEEN"),
        QStringLiteral("ANY"),
        QStringLiteral("ALL"),
        QStringLiteral("NIL"),
        QStringLiteral("NULL"),
        QStringLiteral("YES"),
        QStringLiteral("NO"),
        QStringLiteral("TRUE"),
        QStringLiteral("FALSE"),
        QStringLiteral("SELF"),
        QStringLiteral("TRUEPREDICATE"),
        QStringLiteral("FALSEPREDICATE"),
    };
    return words;
}

// Letters outside ASCII count too, since QChar follows Unicode. Digits do not, so `2nd` begins as
// a number and is rejected there as malformed.
bool isIdentifierStart(QChar character)
{
    return character.isLetter() || character == QLatin1Char('_');
}

bool isIdentifierPart(QChar character)
{
    return character.isLetterOrNumber() || character == QLatin1Char('_');
}

struct Token {
    enum Kind {
        End,
        Identifier, // text; a keyword when it is a reserved word
        EscapedIdentifier, // #name: text, never a keyword
        CollectionOperator, // @name: text with the '@'
        Variable, // $name: text without the '$'
        String, // value
        Number, // value
        Placeholder, // text: the conversion ("@", "K", "d", "f"); value: the argument
        Punctuation, // text
    };
    Kind kind = End;
    QString text;
    QVariant value;
    // Index of the token's first character in the format string; for End it is the string's
    // length.
    qsizetype position = 0;

    // Ignores case, so `and` and `AND` are the same operator. An escaped name has another kind and
    // never matches, which keeps `#in` usable as a key called in.
    bool isKeyword(const char *word) const
    {
        return kind == Identifier && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    // Compares the whole token, so "=" does not match a "==" token.
    bool is(const char *punctuation) const { return kind == Punctuation && text == QLatin1String(punctuation); }
};

// A failure carries the position in the format string where it was noticed.
struct ParseFailure {
    qsizetype position;
    QString reason;
    // Arguments that do not match the placeholders are the caller's mistake, never the
    // user's: a braced list of one QVariantList passes the list's elements as the arguments.
    bool argumentMismatch = false;
};

// Good for one tokenize() call, since the position and the argument index only move forward. It
// keeps references to the format and the arguments, so both have to outlive it.
class Lexer
{
public:
    Lexer(const QString &format, const QVariantList &arguments)
        : m_format(format)
        , m_arguments(arguments)
    {
    }

    // Splits the whole string, taking one argument per placeholder in order.
    std::optional<ParseFailure> tokenize(QList<Token> *tokens)
    {
        while (true) {
            skipSpace();
            Token token;
            token.position = m_position;
            if (m_position >= m_format.size()) {
                // The End token closes every successful list. The parser depends on it: advance()
                // stops there, and looking one token past an identifier always finds something.
                tokens->append(token);
                break;
            }
            if (auto failure = next(&token))
                return failure;
            tokens->append(token);
        }
        // Can be checked only once the last placeholder has been read. Three arguments for `a = %@
        // AND b = %@` give "3 arguments for 2 placeholders", reported at the end of the string.
        if (m_nextArgument < m_arguments.size())
            return ParseFailure { m_format.size(),
                QStringLiteral("%1 arguments for %2 placeholders").arg(m_arguments.size()).arg(m_nextArgument), true };
        return std::nullopt;
    }

private:
    // Past the end this gives a null character, which is no letter, digit or symbol, so loops that
    // look ahead stop there without a bounds check of their own.
    QChar peek(qsizetype offset = 0) const
    {
        const qsizetype index = m_position + offset;
        return index < m_format.size() ? m_format.at(index) : QChar();
    }

    void skipSpace()
    {
        while (m_position < m_format.size() && m_format.at(m_position).isSpace())
            ++m_position;
    }

    QString identifierAt(qsizetype start)
    {
        qsizetype end = start;
        if (end < m_format.size() && isIdentifierStart(m_format.at(end))) {
            ++end;
            while (end < m_format.size() && isIdentifierPart(m_format.at(end)))
                ++end;
        }
        return m_format.mid(start, end - start);
    }

    // Chooses the kind of token from its first character and, on success, leaves m_position just
    // behind the token. The caller has skipped white space and checked that a character is left.
    std::optional<ParseFailure> next(Token *token)
    {
        const QChar character = peek();
        if (isIdentifierStart(character)) {
            token->kind = Token::Identifier;
            token->text = identifierAt(m_position);
            m_position += token->text.size();
            return std::nullopt;
        }
        if (character == QLatin1Char('#') || character == QLatin1Char('@') || character == QLatin1Char('$')) {
            // The name has to touch its sign: `@count` is one token, while `@ count` fails.
            const QString name = identifierAt(m_position + 1);
            if (name.isEmpty())
                return ParseFailure { m_position, QStringLiteral("a name must follow '%1'").arg(character) };
            token->kind = character == QLatin1Char('#') ? Token::EscapedIdentifier
                : character == QLatin1Char('@')         ? Token::CollectionOperator
                                                        : Token::Variable;
            // The '@' is kept because keyPath() joins token texts as they stand, so
            // `facets.@count` comes out as the same path. The '#' and '$' only mark the kind and
            // are dropped.
            token->text = character == QLatin1Char('@') ? QLatin1Char('@') + name : name;
            m_position += 1 + name.size();
            return std::nullopt;
        }
        if (character == QLatin1Char('"') || character == QLatin1Char('\''))
            return string(token);
        if (character.isDigit())
            return number(token);
        if (character == QLatin1Char('%'))
            return placeholder(token);

        static const char *const punctuations[] = { "==", "!=", "<>", "<=", "=<", ">=", "=>", "&&", "||", "=", "<", ">",
            "!", "(", ")", "{", "}", "[", "]", ",", ".", "-" };
        // The first entry that fits wins, so the two-character symbols have to stand before their
        // one-character beginnings. With "<" first, `<=` would become "<" and "=", and the parser
        // would meet "=" where it wants a value.
        for (const char *punctuation : punctuations) {
            const QLatin1String text(punctuation);
            if (QStringView(m_format).mid(m_position).startsWith(text)) {
                token->kind = Token::Punctuation;
                token->text = text;
                m_position += text.size();
                return std::nullopt;
            }
        }
        return ParseFailure { m_position, QStringLiteral("unexpected character '%1'").arg(character) };
    }

    std::optional<ParseFailure> string(Token *token)
    {
        const QChar quote = peek();
        // The opening quote's position is kept so that an unterminated string is reported where it
        // starts and not at the end of the format.
        const qsizetype start = m_position++;
        QString value;
        while (m_position < m_format.size()) {
            const QChar character = m_format.at(m_position);
            if (character == quote) {
                ++m_position;
                token->kind = Token::String;
                token->value = value;
                return std::nullopt;
            }
            // Inside quotes a percent sign takes no argument: '%@' is just those two characters.
            // Only a doubled sign is reduced, so '100%%' gives 100%.
            if (character == QLatin1Char('%') && peek(1) == QLatin1Char('%')) {
                value += QLatin1Char('%');
                m_position += 2;
            } else if (character == QLatin1Char('\\')) {
                if (auto failure = escape(&value))
                    return failure;
            } else {
                value += character;
                ++m_position;
            }
        }
        return ParseFailure { start, QStringLiteral("unterminated string") };
    }

    std::optional<ParseFailure> escape(QString *value)
    {
        const QChar escaped = peek(1);
        switch (escaped.unicode()) {
        case '\\':
        case '"':
        case '\'':
            *value += escaped;
            break;
        case 'n':
            *value += QLatin1Char('\n');
            break;
        case 't':
            *value += QLatin1Char('\t');
            break;
        case 'r':
            *value += QLatin1Char('\r');
            break;
        case 'u': {
            bool ok = false;
            const ushort code = m_format.mid(m_position + 2, 4).toUShort(&ok, 16);
            if (!ok || m_format.mid(m_position + 2, 4).size() != 4)
                return ParseFailure { m_position, QStringLiteral("\\u needs four hex digits") };
            *value += QChar(code);
            m_position += 6;
            return std::nullopt;
        }
        // peek() gives a null character past the end, so a format that breaks off right after a
        // backslash arrives here.
        case 0:
            return ParseFailure { m_position, QStringLiteral("unterminated string") };
        default:
            // Kept as written: LIKE and MATCHES patterns give the backslash its meaning.
            *value += QLatin1Char('\\');
            *value += escaped;
            break;
        }
        m_position += 2;
        return std::nullopt;
    }

    // Reads digits, then an optional fraction and exponent: `3` becomes a 64-bit integer, `3.0`
    // and `1e5` become doubles. A minus sign is a token of its own, applied later by
    // punctuationExpression(). A dot without a digit behind it is left for the next token.
    std::optional<ParseFailure> number(Token *token)
    {
        const qsizetype start = m_position;
        bool isDouble = false;
        while (peek().isDigit())
            ++m_position;
        if (peek() == QLatin1Char('.') && peek(1).isDigit()) {
            isDouble = true;
            ++m_position;
            while (peek().isDigit())
                ++m_position;
        }
        if (peek() == QLatin1Char('e') || peek() == QLatin1Char('E')) {
            qsizetype exponent = 1;
            if (peek(1) == QLatin1Char('+') || peek(1) == QLatin1Char('-'))
                ++exponent;
            // An exponent is taken only if it has a digit. In `1e+` nothing is taken, and the `e`
            // left over then fails the check below as a malformed number.
            if (peek(exponent).isDigit()) {
                isDouble = true;
                m_position += exponent;
                while (peek().isDigit())
                    ++m_position;
            }
        }
        if (isIdentifierPart(peek()))
            return ParseFailure { m_position, QStringLiteral("malformed number") };
        const QString text = m_format.mid(start, m_position - start);
        bool ok = false;
        token->kind = Token::Number;
        if (isDouble) {
            token->value = text.toDouble(&ok);
        } else {
            token->value = text.toLongLong(&ok);
            // The magnitude of the smallest 64-bit integer, which only its minus sign makes
            // fit, and unsigned values above the signed range.
            if (!ok)
                token->value = text.toULongLong(&ok);
        }
        if (!ok)
            return ParseFailure { start, QStringLiteral("number out of range") };
        return std::nullopt;
    }

    // Any run of `l` is skipped, so %d, %ld and %lld all yield a 64-bit integer, but %l@ and %lK
    // are refused. An argument is used up only after the placeholder is recognised and one is
    // known to be left.
    std::optional<ParseFailure> placeholder(Token *token)
    {
        const qsizetype start = m_position;
        qsizetype length = 1;
        while (peek(length) == QLatin1Char('l'))
            ++length;
        const QChar conversion = peek(length);
        const bool sized = length > 1;
        ++length;
        QString kind;
        switch (conversion.unicode()) {
        case '@':
        case 'K':
            if (!sized)
                kind = conversion;
            break;
        case 'd':
        case 'i':
        case 'u':
            kind = QStringLiteral("d");
            break;
        case 'f':
            kind = QStringLiteral("f");
            break;
        case '%':
            if (!sized)
                return ParseFailure { start, QStringLiteral("'%%' stands only inside a quoted string") };
            break;
        default:
            break;
        }
        if (kind.isEmpty())
            return ParseFailure { start, QStringLiteral("unknown placeholder '%1'").arg(m_format.mid(start, length)) };
        m_position += length;
        if (m_nextArgument >= m_arguments.size())
            return ParseFailure { start,
                QStringLiteral("no argument for placeholder %1 (%2 given)")
                    .arg(m_nextArgument + 1)
                    .arg(m_arguments.size()),
                true };
        const QVariant argument = m_arguments.at(m_nextArgument++);
        token->kind = Token::Placeholder;
        token->text = kind;
        if (kind == QLatin1String("K")) {
            // An empty path would leave keyPath() with a nameless component. Dots are allowed: %K
            // with "stack.title" gives the same path as the two keys written out.
            if (argument.typeId() != QMetaType::QString || argument.toString().isEmpty())
                return ParseFailure { start, QStringLiteral("%K needs a key path string") };
            token->value = argument;
        } else if (kind == QLatin1String("d") || kind == QLatin1String("f")) {
            bool ok = false;
            // QVariant would convert the text "12" to a number without complaint, so strings and
            // byte arrays are refused by type. A null argument has a type that passes this test
            // but fails the conversion through ok.
            const bool numeric = argument.typeId() != QMetaType::QString && argument.typeId() != QMetaType::QByteArray;
            token->value
                = kind == QLatin1String("d") ? QVariant(argument.toLongLong(&ok)) : QVariant(argument.toDouble(&ok));
            if (!numeric || !ok)
                return ParseFailure { start, QStringLiteral("%%%1 needs a number").arg(conversion) };
        } else {
            token->value = argument;
        }
        return std::nullopt;
    }

    const QString &m_format;
    const QVariantList &m_arguments;
    qsizetype m_position = 0;
    qsizetype m_nextArgument = 0;
};

class Parser
{
public:
    explicit Parser(QList<Token> tokens)
        : m_tokens(std::move(tokens))
    {
    }

    std::optional<ParseFailure> parse(Predicate *result)
    {
        *result = orPredicate();
        // A complete predicate followed by more text is an error: `count > 1 2` is read up to the
        // 1 and fails at the 2.
        if (!m_failure && current().kind != Token::End)
            fail(QStringLiteral("unexpected text after the predicate"));
        return m_failure;
    }

private:
    const Token &current() const { return m_tokens.at(m_index); }
    void advance()
    {
        // Staying on the End token keeps current() valid however often this is called.
        if (m_index + 1 < m_tokens.size())
            ++m_index;
    }
    bool accept(const char *punctuation)
    {
        if (!current().is(punctuation))
            return false;
        advance();
        return true;
    }
    bool acceptKeyword(const char *word)
    {
        if (!current().isKeyword(word))
            return false;
        advance();
        return true;
    }
    // Only the first failure counts; everything after it unwinds without building anything.
    void fail(const QString &reason)
    {
        if (!m_failure)
            m_failure = ParseFailure { current().position, reason };
    }
    bool failed() const { return m_failure.has_value(); }

    // The loosest level. Its operands come from andPredicate(), so `a = 1 AND b = 2 OR c = 3`
    // becomes an OR of the AND and the last comparison. A chain of three ORs' operands forms one
    // flat compound with three members, and a lone operand is returned without a compound round
    // it.
    Predicate orPredicate()
    {
        QList<Predicate> subpredicates { andPredicate() };
        while (!failed() && (acceptKeyword("OR") || accept("||")))
            subpredicates.append(andPredicate());
        if (failed())
            return {};
        return subpredicates.size() == 1 ? subpredicates.first()
                                         : Predicate::orPredicateWithSubpredicates(subpredicates);
    }

    // Works like orPredicate() one level tighter: operands come from notPredicate(), so each NOT
    // is finished before the AND is formed.
    Predicate andPredicate()
    {
        QList<Predicate> subpredicates { notPredicate() };
        while (!failed() && (acceptKeyword("AND") || accept("&&")))
            subpredicates.append(notPredicate());
        if (failed())
            return {};
        return subpredicates.size() == 1 ? subpredicates.first()
                                         : Predicate::andPredicateWithSubpredicates(subpredicates);
    }

    // Nesting deeper than any real predicate would otherwise exhaust the stack on hostile text.
    static constexpr int kMaximumNesting = 200;

    // Counts one level of nesting for as long as it lives.
    class Nesting
    {
    public:
        // The constructor itself can fail the parse, so whoever creates a Nesting has to test
        // failed() straight afterwards. Level 200 passes and level 201 fails. Predicates and
        // operands share the counter: `a = (((1)))` reaches level 4, one for the predicate and
        // three for the parentheses.
        explicit Nesting(Parser &parser)
            : m_parser(parser)
        {
            if (++m_parser.m_nesting > kMaximumNesting)
                m_parser.fail(QStringLiteral("nested deeper than %1 levels").arg(kMaximumNesting));
        }
        // Runs on every return path, failures included, so groups that stand side by side do not
        // add up; only real depth counts.
        ~Nesting() { --m_parser.m_nesting; }
        Nesting(const Nesting &) = delete;
        Nesting &operator=(const Nesting &) = delete;

    private:
        Parser &m_parser;
    };

    Predicate notPredicate()
    {
        const Nesting nesting(*this);
        if (failed())
            return {};
        // NOT covers just the next notPredicate(), so `NOT a = 1 AND b = 2` negates the first
        // comparison alone. Calling itself also allows `NOT NOT` and `!!`.
        if (acceptKeyword("NOT") || accept("!")) {
            const Predicate negated = notPredicate();
            return failed() ? Predicate() : Predicate::notPredicateWithSubpredicate(negated);
        }
        // A parenthesis here groups predicates and restarts at the loosest level. Parentheses
        // round a value are read by punctuationExpression(), once an operand is expected.
        if (accept("(")) {
            const Predicate inner = orPredicate();
            if (!failed() && !accept(")"))
                fail(QStringLiteral("expected ')'"));
            return failed() ? Predicate() : inner;
        }
        if (acceptKeyword("TRUEPREDICATE"))
            return Predicate::predicateWithValue(true);
        if (acceptKeyword("FALSEPREDICATE"))
            return Predicate::predicateWithValue(false);
        return comparison();
    }

    // Reads modifier, left operand, operator, options and right operand in that fixed order. Both
    // sides go through expression(), so either may be a constant or a key path.
    Predicate comparison()
    {
        ComparisonPredicateModifier modifier = ComparisonPredicateModifier::Direct;
        if (acceptKeyword("ANY"))
            modifier = ComparisonPredicateModifier::Any;
        else if (acceptKeyword("ALL"))
            modifier = ComparisonPredicateModifier::All;

        const Expression left = expression();
        if (failed())
            return {};
        const std::optional<PredicateOperatorType> type = operatorType();
        if (!type) {
            fail(QStringLiteral("expected a comparison operator"));
            return {};
        }
        const ComparisonPredicateOptions options = comparisonOptions();
        // The options may just have failed; the right operand is then not read at all.
        const Expression right = failed() ? Expression() : expression();
        if (failed())
            return {};
        return Predicate::comparisonPredicate(left, right, modifier, *type, options);
    }

    // Finding no operator is not a failure here: nothing is consumed and comparison() reports it.
    // The order of the symbols does not matter, unlike in the lexer, because accept() compares
    // whole tokens.
    std::optional<PredicateOperatorType> operatorType()
    {
        static const std::pair<const char *, PredicateOperatorType> symbols[] = {
            { "=", PredicateOperatorType::EqualTo },
            { "==", PredicateOperatorType::EqualTo },
            { "!=", PredicateOperatorType::NotEqualTo },
            { "<>", PredicateOperatorType::NotEqualTo },
            { "<", PredicateOperatorType::LessThan },
            { "<=", PredicateOperatorType::LessThanOrEqualTo },
            { "=<", PredicateOperatorType::LessThanOrEqualTo },
            { ">", PredicateOperatorType::GreaterThan },
            { ">=", PredicateOperatorType::GreaterThanOrEqualTo },
            { "=>", PredicateOperatorType::GreaterThanOrEqualTo },
        };
        static const std::pair<const char *, PredicateOperatorType> words[] = {
            { "IN", PredicateOperatorType::In },
            { "LIKE", PredicateOperatorType::Like },
            { "BEGINSWITH", PredicateOperatorType::BeginsWith },
            { "ENDSWITH", PredicateOperatorType::EndsWith },
            { "CONTAINS", PredicateOperatorType::Contains },
            { "MATCHES", PredicateOperatorType::Matches },
            { "BETWEEN", PredicateOperatorType::Between },
        };
        for (const auto &[symbol, type] : symbols) {
            if (accept(symbol))
                return type;
        }
        for (const auto &[word, type] : words) {
            if (acceptKeyword(word))
                return type;
        }
        return std::nullopt;
    }

    ComparisonPredicateOptions comparisonOptions()
    {
        ComparisonPredicateOptions options;
        if (!accept("["))
            return options;
        // The lexer delivers the letters as one identifier, so [cd] and [dc] mean the same. Only
        // small letters are known: [C] fails, and so does [], where the current token is the
        // closing bracket and no letters are found.
        const QString letters = current().kind == Token::Identifier ? current().text : QString();
        bool known = !letters.isEmpty();
        for (const QChar letter : letters) {
            if (letter == QLatin1Char('c'))
                options |= ComparisonPredicateOption::CaseInsensitive;
            else if (letter == QLatin1Char('d'))
                options |= ComparisonPredicateOption::DiacriticInsensitive;
            else
                known = false;
        }
        if (!known) {
            fail(QStringLiteral("expected the options c, d or cd"));
            return {};
        }
        advance();
        if (!accept("]"))
            fail(QStringLiteral("expected ']'"));
        return options;
    }

    Expression expression()
    {
        const Token token = current();
        switch (token.kind) {
        case Token::String:
        case Token::Number:
            advance();
            return Expression::expressionForConstantValue(token.value);
        case Token::Variable:
            advance();
            return Expression::expressionForVariable(token.text);
        case Token::Placeholder:
            // %K is a name and not a value, so it may start a longer path such as `%K.title`. All
            // other placeholders become constants.
            if (token.text == QLatin1String("K"))
                return keyPath();
            advance();
            return Expression::expressionForConstantValue(token.value);
        case Token::EscapedIdentifier:
        case Token::CollectionOperator:
            return keyPath();
        case Token::Identifier:
            return identifierExpression();
        case Token::Punctuation:
            return punctuationExpression();
        case Token::End:
            break;
        }
        fail(QStringLiteral("expected a value or a key path"));
        return {};
    }

    Expression identifierExpression()
    {
        const Token token = current();
        if (token.isKeyword("NIL") || token.isKeyword("NULL")) {
            advance();
            return Expression::expressionForConstantValue(QVariant());
        }
        if (token.isKeyword("YES") || token.isKeyword("TRUE")) {
            advance();
            return Expression::expressionForConstantValue(true);
        }
        if (token.isKeyword("NO") || token.isKeyword("FALSE")) {
            advance();
            return Expression::expressionForConstantValue(false);
        }
        if (token.isKeyword("SELF")) {
            advance();
            return Expression::expressionForEvaluatedObject();
        }
        // DATE(...) and DATA(...) are literals only with their parenthesis, so keys named
        // "date" or "data" stay usable.
        if ((token.text == QLatin1String("DATE") || token.text == QLatin1String("DATA"))
            && m_tokens.at(m_index + 1).is("("))
            return literalFunction();
        // Reached by words such as AND in `level = AND`. The constants and SELF are reserved too,
        // so they have to be handled before this test or they would be refused.
        if (PredicateParser::isReservedWord(token.text)) {
            fail(QStringLiteral("'%1' is a keyword; write #%1 for a key of that name").arg(token.text));
            return {};
        }
        return keyPath();
    }

    // Entered on the name, after the caller has seen the parenthesis, which is why two tokens are
    // skipped untested. The argument stays current until it has been converted, so a bad date or
    // bad base64 is reported at the string itself.
    Expression literalFunction()
    {
        const bool isDate = current().text == QLatin1String("DATE");
        advance();
        advance();
        const Token argument = current();
        if (argument.kind != Token::String) {
            fail(QStringLiteral("expected a quoted string"));
            return {};
        }
        QVariant value;
        if (isDate) {
            const QDateTime date = QDateTime::fromString(argument.value.toString(), Qt::ISODateWithMs);
            if (!date.isValid()) {
                fail(QStringLiteral("not an ISO 8601 date"));
                return {};
            }
            // Stored in UTC: "2026-01-10T12:00:00+02:00" becomes 10:00 UTC. Text without an offset
            // is taken as local time before the conversion.
            value = date.toUTC();
        } else {
            // By default Qt skips characters that are not base64; with this option one of them
            // makes the whole literal fail, so mistyped data is not shortened silently.
            const auto decoded = QByteArray::fromBase64Encoding(
                argument.value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                fail(QStringLiteral("not base64 data"));
                return {};
            }
            value = *decoded;
        }
        advance();
        if (!accept(")")) {
            fail(QStringLiteral("expected ')'"));
            return {};
        }
        return Expression::expressionForConstantValue(value);
    }

    Expression punctuationExpression()
    {
        const Nesting nesting(*this);
        if (failed())
            return {};
        if (accept("-")) {
            const Token number = current();
            if (number.kind != Token::Number) {
                fail(QStringLiteral("expected a number after '-'"));
                return {};
            }
            advance();
            if (number.value.typeId() == QMetaType::Double)
                return Expression::expressionForConstantValue(-number.value.toDouble());
            if (number.value.typeId() == QMetaType::ULongLong) {
                // For -9223372036854775808 the digits alone are 2^63, one above the largest signed
                // value, so number() delivered them unsigned. Only this magnitude has a negative
                // 64-bit counterpart, and it is returned directly because its positive form cannot
                // be held as signed. A larger one fails; m_failure is set by hand because fail()
                // would use the token after the number.
                if (number.value.toULongLong() != quint64(1) << 63) {
                    m_failure = ParseFailure { number.position, QStringLiteral("number out of range") };
                    return {};
                }
                return Expression::expressionForConstantValue(std::numeric_limits<qint64>::min());
            }
            return Expression::expressionForConstantValue(-number.value.toLongLong());
        }
        if (accept("(")) {
            const Expression inner = expression();
            if (!failed() && !accept(")"))
                fail(QStringLiteral("expected ')'"));
            return failed() ? Expression() : inner;
        }
        if (accept("{")) {
            QVariantList elements;
            // An empty list has to be caught before the loop, which insists on at least one
            // element. For the same reason a trailing comma, as in `{1,}`, fails.
            if (accept("}"))
                return Expression::expressionForConstantValue(elements);
            do {
                // Taken before expression() moves on, so that in `{1, title}` the failure points
                // at title and not at the closing brace.
                const qsizetype position = current().position;
                const Expression element = expression();
                if (failed())
                    return {};
                // Constants include nil, booleans, placeholder arguments and other lists, so `{1,
                // {2}}` gives a list inside a list.
                if (element.expressionType() != Expression::Type::ConstantValue) {
                    m_failure = ParseFailure { position, QStringLiteral("a list holds constant values only") };
                    return {};
                }
                elements.append(element.constantValue());
            } while (accept(","));
            if (!accept("}")) {
                fail(QStringLiteral("expected ',' or '}'"));
                return {};
            }
            return Expression::expressionForConstantValue(elements);
        }
        fail(QStringLiteral("expected a value or a key path"));
        return {};
    }

    // Joins the components with dots into one string: `#in.%K` with "a.b" gives in.a.b. Reserved
    // words are refused in every place and not just the first, so `stack.in` fails while
    // `stack.#in` works.
    Expression keyPath()
    {
        QStringList components;
        do {
            const Token token = current();
            if (token.kind == Token::Identifier && !PredicateParser::isReservedWord(token.text))
                components.append(token.text);
            else if (token.kind == Token::EscapedIdentifier || token.kind == Token::CollectionOperator)
                components.append(token.text);
            else if (token.kind == Token::Placeholder && token.text == QLatin1String("K"))
                components.append(token.value.toString());
            else {
                fail(QStringLiteral("expected a key"));
                return {};
            }
            advance();
        } while (accept("."));
        return Expression::expressionForKeyPath(components.join(QLatin1Char('.')));
    }

    QList<Token> m_tokens;
    qsizetype m_index = 0;
    std::optional<ParseFailure> m_failure;
    int m_nesting = 0;
};

} // namespace

Predicate PredicateParser::parse(const QString &format, const QVariantList &arguments, Error *error)
{
    QList<Token> tokens;
    Predicate predicate;
    // The parser needs the closing End token, which exists only if tokenizing succeeded, so it
    // runs only then.
    std::optional<ParseFailure> failure = Lexer(format, arguments).tokenize(&tokens);
    if (!failure)
        failure = Parser(std::move(tokens)).parse(&predicate);
    if (failure) {
        const QString description = QStringLiteral("Unable to parse the predicate \"%1\" at position %2: %3.")
                                        .arg(format)
                                        .arg(failure->position)
                                        .arg(failure->reason);
        // Callers that pass no error would otherwise go on with a null predicate, which
        // matches everything.
        if (failure->argumentMismatch)
            qCWarning(lcCoreData).noquote() << description;
        // The position is given in the text and again under its own key, so a caller can mark the
        // spot without picking the message apart. It counts UTF-16 units, as QString does.
        setError(error,
            Error::withDescription(CocoaErrorDomain, FormattingError, description, {},
                { { PredicateErrorPositionKey, failure->position } }));
        // Returning `predicate` would be wrong here: for `count > 1 2` it already holds the
        // comparison read before the extra text was noticed.
        return {};
    }
    return predicate;
}

// Tells whether the lexer would read the text as one name, reserved or not: `in` passes, "my key"
// and empty text do not. Code that writes a key also asks isReservedWord() to see whether it needs
// a '#'. The '#' does not help a text that fails here, because the same rule applies to the name
// behind it.
bool PredicateParser::isIdentifier(const QString &text)
{
    if (text.isEmpty() || !isIdentifierStart(text.front()))
        return false;
    return std::all_of(text.begin(), text.end(), isIdentifierPart);
}

bool PredicateParser::isReservedWord(const QString &word)
{
    return reservedWords().contains(word.toUpper());
}

// The inverse of Lexer::string(): 5% "x" becomes "5%% \"x\"" and is read back as the original.
// Percent signs are doubled because a pair in the text would otherwise shrink to one. Single
// quotes need no escape, since only the opening kind of quote ends a string.
QString PredicateParser::quotedString(const QString &text)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar character : text) {
        switch (character.unicode()) {
        case '"':
            quoted += QStringLiteral("\\\"");
            break;
        case '\\':
            quoted += QStringLiteral("\\\\");
            break;
        case '%':
            quoted += QStringLiteral("%%");
            break;
        case '\n':
            quoted += QStringLiteral("\\n");
            break;
        case '\t':
            quoted += QStringLiteral("\\t");
            break;
        case '\r':
            quoted += QStringLiteral("\\r");
            break;
        default:
            if (character.unicode() < 0x20)
                quoted += QStringLiteral("\\u%1").arg(character.unicode(), 4, 16, QLatin1Char('0'));
            else
                quoted += character;
        }
    }
    return quoted + QLatin1Char('"');
}

} // namespace ns
