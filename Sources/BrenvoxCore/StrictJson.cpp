/*
 * Decides whether a byte range is exactly one JSON value under the standard grammar, with only
 * JSON white space around it, without building anything. isStrictJson hands the bytes to a
 * recursive-descent checker whose single cursor only moves forward through the value, container,
 * string and number rules. Each rule returns false at the first byte it cannot take, and nesting
 * is capped so the recursion stays bounded.
 */
#include "StrictJson.h"

#include <QChar>
#include <optional>

namespace brenvox {

namespace {

// A recursive descent over the bytes; it only answers yes or no and builds nothing.
class StrictJsonGrammar
{
public:
    explicit StrictJsonGrammar(QByteArrayView bytes)
        : m_at(bytes.data())
        , m_end(bytes.data() + bytes.size())
    {
    }

    // Trailing bytes fail the check: for "1 2" the value stops before "2", so the cursor is not at
    // the end.
    bool accepts()
    {
        skipWhiteSpace();
        if (!value(0))
            return false;
        skipWhiteSpace();
        return m_at == m_end;
    }

private:
    // Deeper documents are refused before the recursion could exhaust the stack.
    static constexpr int maxDepth = 512;

    bool atEnd() const { return m_at == m_end; }
    char peek() const { return *m_at; }

    void skipWhiteSpace()
    {
        // Only the four JSON white-space bytes are skipped, so a leading byte order mark reaches
        // value() and fails as a number.
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    bool consume(char c)
    {
        if (atEnd() || peek() != c)
            return false;
        ++m_at;
        return true;
    }

    bool literal(const char *word)
    {
        for (; *word; ++word) {
            if (!consume(*word))
                return false;
        }
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    // Reads exactly four hex digits, most significant first; "00E9" gives 0x00E9, and OR-ing 0x20
    // lowercases 'A' to 'F' so 'E' counts as 14.
    std::optional<char16_t> hexUnit()
    {
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (atEnd() || !isHexDigit(peek()))
                return std::nullopt;
            const char c = peek();
            ++m_at;
            unit = char16_t(unit << 4 | (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10));
        }
        return unit;
    }

    bool digits()
    {
        if (atEnd() || !isDigit(peek()))
            return false;
        while (!atEnd() && isDigit(peek()))
            ++m_at;
        return true;
    }

    // Follows the grammar's number form: "01", "-", ".5", "1." and "1e" fail, while "-0.5e+3"
    // passes.
    bool number()
    {
        consume('-');
        if (consume('0')) {
            if (!atEnd() && isDigit(peek()))
                return false;
        } else if (!digits()) {
            return false;
        }
        if (consume('.') && !digits())
            return false;
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++m_at;
            if (!consume('+'))
                consume('-');
            if (!digits())
                return false;
        }
        return true;
    }

    bool string()
    {
        if (!consume('"'))
            return false;
        while (!atEnd()) {
            const auto c = static_cast<unsigned char>(peek());
            ++m_at;
            if (c == '"')
                return true;
            // Raw control bytes below 0x20, tab and newline included, must be escaped; bytes from
            // 0x80 up pass as they are.
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            if (atEnd())
                return false;
            const char escape = peek();
            ++m_at;
            if (escape == 'u') {
                // Text holds Unicode scalars only: a surrogate escape must be a complete pair.
                const std::optional<char16_t> unit = hexUnit();
                if (!unit || QChar::isLowSurrogate(*unit))
                    return false;
                if (QChar::isHighSurrogate(*unit)) {
                    if (!consume('\\') || !consume('u'))
                        return false;
                    const std::optional<char16_t> low = hexUnit();
                    if (!low || !QChar::isLowSurrogate(*low))
                        return false;
                }
            } else if (!QByteArrayView("\"\\/bfnrt").contains(escape)) {
                return false;
            }
        }
        return false;
    }

    bool value(int depth)
    {
        if (atEnd())
            return false;
        switch (peek()) {
        case '{':
            return container(depth, '}', true);
        case '[':
            return container(depth, ']', false);
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            // Anything else must start a number; number() rejects a byte that cannot, such as a
            // stray letter or '}'.
            return number();
        }
    }

    bool container(int depth, char close, bool isObject)
    {
        // The outermost container runs at depth 0, so 512 nested arrays pass and a 513th level is
        // refused.
        if (depth >= maxDepth)
            return false;
        ++m_at;
        skipWhiteSpace();
        // Empty containers end here; a trailing comma as in "[1,]" fails because the value after
        // it starts with ']'.
        if (consume(close))
            return true;
        for (;;) {
            if (isObject) {
                // Object keys must be strings, so {1:2} fails here.
                if (!string())
                    return false;
                skipWhiteSpace();
                if (!consume(':'))
                    return false;
                skipWhiteSpace();
            }
            if (!value(depth + 1))
                return false;
            skipWhiteSpace();
            if (consume(close))
                return true;
            if (!consume(','))
                return false;
            skipWhiteSpace();
        }
    }

    const char *m_at;
    const char *m_end;
};

} // namespace

bool isStrictJson(QByteArrayView utf8)
{
    return StrictJsonGrammar(utf8).accepts();
}

} // namespace brenvox
