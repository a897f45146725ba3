#include "dfm.h"

#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "classes.h"
#include "resources.h"
#include "rules.h"

namespace kit {

std::string Where(const SourcePos& pos) {
    return "line " + std::to_string(pos.line) + ", column " + std::to_string(pos.column);
}

namespace {

enum class Tok { Ident, Integer, String, Binary, Equals, Colon, Dot, Comma, Plus, Minus,
                 LBracket, RBracket, End };

struct Token {
    Tok kind = Tok::End;
    std::string text;        // identifier or string value
    Bytes bytes;             // binary data, decoded, or the compiled-in data named
    int64_t integer = 0;
    SourcePos pos;
};

// Being noreturn lets Next and Value end in a call to this without returning a value.
[[noreturn]] void Fail(const SourcePos& pos, const std::string& what) {
    throw EReadError(Where(pos) + ": " + what);
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    Token Next() {
        SkipBlanks();
        Token t;
        t.pos = pos_;
        // A new Token is of kind End, so further calls at the end of the text keep giving End.
        if (AtEnd()) return t;
        char c = Peek();
        // The casts matter: bytes above 127 may be negative as char, and the cctype functions are
        // undefined for such values.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '_'))
                t.text += Take();
            t.kind = Tok::Ident;
            return t;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            t.kind = Tok::Integer;
            while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) {
                t.integer = t.integer * 10 + (Take() - '0');
                // Checked after each digit, so the 64-bit sum cannot overflow however long the
                // number is. 2147483647 passes and 2147483648 fails. The sign is a separate token
                // and plays no part here.
                if (t.integer > INT32_MAX) Fail(t.pos, "integer out of range");
            }
            // Refuses "12a" and "1.5" at once instead of splitting them into two tokens.
            if (!AtEnd() && (std::isalpha(static_cast<unsigned char>(Peek())) || Peek() == '.'))
                Fail(pos_, "unexpected character in number");
            return t;
        }
        if (c == '\'' || c == '#') return StringToken(t);
        if (c == '{') return BinaryToken(t);
        Take();
        switch (c) {
            case '=': t.kind = Tok::Equals; return t;
            case ':': t.kind = Tok::Colon; return t;
            case '.': t.kind = Tok::Dot; return t;
            case ',': t.kind = Tok::Comma; return t;
            case '+': t.kind = Tok::Plus; return t;
            case '-': t.kind = Tok::Minus; return t;
            case '[': t.kind = Tok::LBracket; return t;
            case ']': t.kind = Tok::RBracket; return t;
            default: break;
        }
        Fail(t.pos, std::string("unexpected character '") +
                        (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "?") + "'");
    }

private:
    bool AtEnd() const { return at_ >= text_.size(); }
    // Does not check for the end itself: callers test AtEnd first.
    char Peek() const { return text_[at_]; }
    // The one place that moves the position, which keeps at_ and pos_ in step. Columns count
    // bytes, so a two-byte UTF-8 character moves the column by two.
    char Take() {
        char c = text_[at_++];
        if (c == '\n') {
            ++pos_.line;
            pos_.column = 1;
        } else {
            ++pos_.column;
        }
        return c;
    }
    void SkipBlanks() {
        while (!AtEnd() && std::isspace(static_cast<unsigned char>(Peek()))) Take();
    }

    // 'it''s' #233 'x': quoted pieces and #code points, side by side.
    Token StringToken(Token t) {
        t.kind = Tok::String;
        // Pieces must touch to form one token: 'caff'#232 gives one string, while a blank between
        // the two ends the token.
        while (!AtEnd() && (Peek() == '\'' || Peek() == '#')) {
            if (Take() == '\'') {
                for (;;) {
                    // A quoted piece cannot run over a line end, so a forgotten quote is reported
                    // where its string began.
                    if (AtEnd() || Peek() == '\n') Fail(t.pos, "unterminated string");
                    char c = Take();
                    if (c == '\'') {
                        // A quote right after a quote stands for one quote character and the piece
                        // goes on; any other character after it means the piece is closed.
                        if (!AtEnd() && Peek() == '\'') {
                            t.text += Take();
                            continue;
                        }
                        break;
                    }
                    t.text += c;
                }
            } else {
                SourcePos at = pos_;
                uint32_t cp = 0;
                int digits = 0;
                while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) {
                    cp = cp * 10 + static_cast<uint32_t>(Take() - '0');
                    // The eighth digit is refused, so cp stays below 100000000 and cannot wrap
                    // round before the range check.
                    if (++digits > 7) Fail(at, "character code too long");
                }
                // Refuses a # without digits, values past the last Unicode code point, and
                // surrogate halves, which have no valid UTF-8 form.
                if (digits == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                    Fail(at, "bad character code");
                rules::AppendUtf8(cp, t.text);
            }
        }
        return t;
    }

    // The digits are decoded as they are read: an icon set is tens of
    // thousands of them, read before the first window is shown.
    Token BinaryToken(Token t) {
        t.kind = Tok::Binary;
        Take();  // {
        SkipBlanks();
        if (!AtEnd() && Peek() == '@') return DataToken(t);
        std::size_t end = text_.find('}', at_);
        std::vector<uint8_t> bytes;
        if (end != std::string_view::npos) bytes.reserve((end - at_) / 2);
        int high = -1;
        for (;;) {
            SkipHexRun(bytes, high);
            if (AtEnd()) Fail(t.pos, "unterminated binary data");
            char c = Take();
            if (c == '}') break;
            if (std::isspace(static_cast<unsigned char>(c))) continue;
            int digit = HexDigit(c);
            if (digit < 0) Fail(pos_, "bad hex digit in binary data");
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
                high = -1;
            }
        }
        if (high >= 0) Fail(t.pos, "binary data has an odd number of hex digits");
        t.bytes = std::move(bytes);
        return t;
    }

    // {@name}: the data compiled in under that name, which is how the build
    // carries a file the description pulls in. The value is a view of it.
    Token DataToken(Token t) {
        Take();  // @
        std::size_t end = text_.find_first_of("}\n", at_);
        if (end == std::string_view::npos || text_[end] != '}') Fail(t.pos, "unterminated data name");
        std::string name(text_.substr(at_, end - at_));
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
        if (name.empty()) Fail(t.pos, "no name after '{@'");
        auto data = FindResource(name);
        if (!data) Fail(t.pos, "no data named '" + name + "' is compiled into the program");
        t.bytes = Bytes::CompiledIn(*data);
        while (at_ <= end) Take();
        return t;
    }

    // Digits and line breaks, the bulk of the data, in a tight loop: the
    // position is brought up to date once for the whole run. It stops short
    // of anything else, which the caller takes one character at a time.
    void SkipHexRun(std::vector<uint8_t>& bytes, int& high) {
        static constexpr auto kClass = [] {
            std::array<int8_t, 256> c{};
            c.fill(kOther);
            for (int d = 0; d < 10; ++d) c['0' + d] = static_cast<int8_t>(d);
            for (int d = 0; d < 6; ++d) c['a' + d] = c['A' + d] = static_cast<int8_t>(10 + d);
            c[' '] = c['\t'] = c['\r'] = kBlank;
            c['\n'] = kBreak;
            return c;
        }();
        std::size_t i = at_, lastBreak = std::string_view::npos;
        int breaks = 0;
        for (; i < text_.size(); ++i) {
            int k = kClass[static_cast<unsigned char>(text_[i])];
            if (k >= 0) {
                if (high < 0) {
                    high = k;
                } else {
                    bytes.push_back(static_cast<uint8_t>(high << 4 | k));
                    high = -1;
                }
            } else if (k == kBreak) {
                ++breaks;
                lastBreak = i;
            } else if (k == kOther) {
                break;
            }
        }
        if (breaks) {
            pos_.line += breaks;
            pos_.column = static_cast<int>(i - lastBreak);
        } else {
            pos_.column += static_cast<int>(i - at_);
        }
        at_ = i;
    }
    static constexpr int8_t kOther = -1, kBlank = -2, kBreak = -3;

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    SourcePos pos_;
};

// Ignores the case of the token but not of word, which must be given in lower case. The lexer
// treats keywords as ordinary identifiers, so "object" and "end" are told apart here and cannot
// serve as property names.
bool IsKeyword(const Token& t, const char* word) {
    if (t.kind != Tok::Ident) return false;
    std::string a = t.text, b = word;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

class Parser {
public:
    // Loads the first token, which the grammar methods expect to find in tok_.
    explicit Parser(std::string_view text) : lexer_(text) { Advance(); }

    DfmObject Document() {
        DfmObject root = Object(0);
        if (tok_.kind != Tok::End) Fail(tok_.pos, "text after the final 'end'");
        return root;
    }

private:
    // Bounds the recursion of Object, and with it the use of the stack. The root has depth 0, so
    // 33 levels are accepted.
    static constexpr int kMaxDepth = 32;

    void Advance() { tok_ = lexer_.Next(); }

    // Returns a copy, because Advance replaces tok_. The text in what completes a message that
    // begins with "expected".
    Token Expect(Tok kind, const char* what) {
        if (tok_.kind != kind) Fail(tok_.pos, std::string("expected ") + what);
        Token t = tok_;
        Advance();
        return t;
    }

    // Properties and nested objects may be mixed. Each list keeps its own order, but the order
    // between a property and a child is not recorded.
    DfmObject Object(int depth) {
        if (depth > kMaxDepth) Fail(tok_.pos, "objects nested too deeply");
        if (!IsKeyword(tok_, "object")) Fail(tok_.pos, "expected 'object'");
        DfmObject obj;
        obj.pos = tok_.pos;
        Advance();
        obj.name = Expect(Tok::Ident, "an object name").text;
        Expect(Tok::Colon, "':' after the object name");
        obj.className = Expect(Tok::Ident, "a class name").text;
        for (;;) {
            if (IsKeyword(tok_, "end")) {
                Advance();
                return obj;
            }
            if (IsKeyword(tok_, "object")) {
                obj.children.push_back(Object(depth + 1));
                continue;
            }
            // Tested before Property, which would otherwise complain about a missing property name
            // instead of naming the unclosed object.
            if (tok_.kind == Tok::End) Fail(tok_.pos, "missing 'end' of object " + obj.name);
            obj.properties.push_back(Property());
        }
    }

    DfmProperty Property() {
        DfmProperty p;
        p.pos = tok_.pos;
        p.name = Expect(Tok::Ident, "a property name").text;
        // Joins the parts of a dotted name, so Font, dot and Height become the single name
        // "Font.Height".
        while (tok_.kind == Tok::Dot) {
            Advance();
            p.name += '.';
            p.name += Expect(Tok::Ident, "a property name after '.'").text;
        }
        Expect(Tok::Equals, "'=' after the property name");
        p.value = Value();
        return p;
    }

    DfmValue Value() {
        DfmValue v;
        v.pos = tok_.pos;
        switch (tok_.kind) {
            case Tok::Minus:
            case Tok::Plus: {
                bool negative = tok_.kind == Tok::Minus;
                Advance();
                Token n = Expect(Tok::Integer, "a number after the sign");
                v.kind = DfmValue::Kind::Integer;
                v.integer = negative ? -n.integer : n.integer;
                return v;
            }
            case Tok::Integer:
                v.kind = DfmValue::Kind::Integer;
                v.integer = tok_.integer;
                Advance();
                return v;
            case Tok::String:
                v.kind = DfmValue::Kind::String;
                v.text = tok_.text;
                Advance();
                // Long strings are written as pieces joined by '+'.
                while (tok_.kind == Tok::Plus) {
                    Advance();
                    v.text += Expect(Tok::String, "a string after '+'").text;
                }
                return v;
            case Tok::Ident:
                v.kind = DfmValue::Kind::Identifier;
                v.text = tok_.text;
                Advance();
                return v;
            case Tok::LBracket:
                v.kind = DfmValue::Kind::Set;
                Advance();
                if (tok_.kind != Tok::RBracket) {
                    v.set.push_back(Expect(Tok::Ident, "a set member").text);
                    while (tok_.kind == Tok::Comma) {
                        Advance();
                        v.set.push_back(Expect(Tok::Ident, "a set member").text);
                    }
                }
                Expect(Tok::RBracket, "']' or ',' in the set");
                return v;
            case Tok::Binary: {
                v.kind = DfmValue::Kind::Binary;
                v.binary = std::move(tok_.bytes);
                Advance();
                return v;
            }
            default:
                Fail(tok_.pos, "expected a value");
        }
    }

    Lexer lexer_;
    Token tok_;
};

}  // namespace

// The tree holds its own strings, so the text may go away once this returns.
DfmObject ParseDescription(std::string_view text) { return Parser(text).Document(); }

}  // namespace kit
