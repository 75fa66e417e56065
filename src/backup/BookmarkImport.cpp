/*
 * Reads a bookmarks HTML file and gives its web links grouped by folder path. The file is read up
 * to a size limit, made valid UTF-8 and parsed in one forward pass that reacts only to headings,
 * links and list tags. A heading is held back until a list opens and makes it a folder; the
 * folders open at that moment form the path under which a link is filed. Entities are decoded only
 * after a title or address has been cut out, so decoded text is not mistaken for markup. A Parser
 * serves one pass, since run moves its result out.
 */
#include "backup/BookmarkImport.hpp"

#include "model/Url.hpp"
#include "platform/L10n.hpp"
#include "platform/Text.hpp"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace qv {

namespace {

// Joins folder titles into one lookup key, so the path "a", "b" stays apart from the single folder
// "ab".
constexpr char kKeySeparator = '\x1f';

// Changes ASCII letters alone, whatever the locale, so the bytes of multi-byte characters pass
// through untouched.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` must already be lower case, since only the text is lowered.
bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view word) {
    // Clamping `at` keeps the unsigned subtraction from wrapping when a caller looks past the end;
    // a non-empty word then simply does not match.
    if (text.size() - std::min(at, text.size()) < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i]) return false;
    return true;
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (startsWithIgnoringCase(text, i, word)) return true;
    return false;
}

// Letters, digits and "_" make words; bytes of non-ASCII characters count as letters, since
// nearly all of them are.
bool isWordByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Removes every "<" … ">" run with at least one character between them.
std::string withoutTags(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    std::size_t nextGt = 0;  // the first ">" at or after the last place looked from
    while (i < s.size()) {
        if (s[i] != '<') {
            out.push_back(s[i++]);
            continue;
        }
        // A ">" found earlier is still the next one while it lies ahead of `i`, so it is not
        // searched for again at each "<".
        if (nextGt <= i) nextGt = s.find('>', i + 1);
        if (nextGt == std::string_view::npos) {  // no tag can end anywhere after this
            out.append(s.substr(i));
            break;
        }
        // "<>" has nothing between its signs and stays as text; its ">" is copied on the next
        // round.
        if (nextGt == i + 1) {
            out.push_back(s[i++]);
            continue;
        }
        i = nextGt + 1;
    }
    return out;
}

// Tags go before entities are decoded, so "&lt;b&gt;" survives as visible text. Trimming comes
// last to catch spaces that entities such as "&#32;" leave at the ends.
std::string cleanTitle(std::string_view inner) {
    return std::string(trimmed(decodeHTMLEntities(withoutTags(inner)), WhiteSpace::unicode));
}

// Cuts `s` to at most `limit` bytes without splitting a character.
std::string cutToBytes(std::string s, std::size_t limit) {
    if (s.size() <= limit) return s;
    // s[end] is the first byte to be dropped; while it continues a character, the cut moves back
    // to that character's start. Cutting a two-byte "é" to 1 byte gives an empty string.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

// Writes one code point as UTF-8: U+00E9 becomes 0xC3 0xA9. The value is not checked here;
// decodeHTMLEntity refuses surrogates and values above 0x10FFFF first.
void appendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Accepts one leading "+" and leading zeros. Empty text, a digit outside the base or a value over
// 32 bits gives nullopt. Digits go up to "f", so `base` can be at most 16.
std::optional<std::uint32_t> parseUnsigned(std::string_view digits, unsigned base) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (d >= base) return std::nullopt;
        value = value * base + d;
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The address of a link's attribute text: the first HREF = "…" or HREF = '…' (as a word, any
// letter case). The next quote of each kind is remembered, so text full of unclosed quotes is
// still read once.
std::optional<std::string_view> hrefValue(std::string_view attrs) {
    std::size_t nextQuote[2] = {0, 0};
    bool noMore[2] = {false, false};
    for (std::size_t i = 0; i + 4 <= attrs.size(); ++i) {
        if (!startsWithIgnoringCase(attrs, i, "href")) continue;
        // A word byte just before means the match is the tail of a longer name, as in "xhref".
        if (i > 0 && isWordByte(attrs[i - 1])) continue;
        std::size_t j = i + 4;
        while (j < attrs.size() && isSpace(attrs[j])) ++j;
        if (j >= attrs.size() || attrs[j] != '=') continue;
        ++j;
        while (j < attrs.size() && isSpace(attrs[j])) ++j;
        if (j >= attrs.size() || (attrs[j] != '"' && attrs[j] != '\'')) continue;
        const int kind = attrs[j] == '"' ? 0 : 1;
        // With no closing quote of this kind left, a later href may still use the other kind, so
        // the search goes on.
        if (noMore[kind]) continue;
        if (nextQuote[kind] <= j) {
            nextQuote[kind] = attrs.find(attrs[j], j + 1);
            if (nextQuote[kind] == std::string_view::npos) {
                noMore[kind] = true;
                continue;
            }
        }
        return attrs.substr(j + 1, nextQuote[kind] - j - 1);
    }
    return std::nullopt;
}

// Where "</NAME" + optional white space + ">" stands, for one tag name, in text order.
struct ClosingTag {
    std::size_t start;
    std::size_t end;  // one past the ">"
};

// Gathers the tags once ahead of parsing, so a link without a closing tag does not cost a scan to
// the end of the text. For the name "a", "</abbr>" is left out because neither white space nor ">"
// follows the name.
std::vector<ClosingTag> closingTags(std::string_view text, std::string_view name) {
    std::vector<ClosingTag> found;
    for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 2)) {
        if (!startsWithIgnoringCase(text, at + 2, name)) continue;
        std::size_t j = at + 2 + name.size();
        while (j < text.size() && isSpace(text[j])) ++j;
        if (j < text.size() && text[j] == '>') found.push_back({at, j + 1});
    }
    return found;
}

// The first entry of an ascending list that starts at or after a position; positions asked for
// never decrease, so the cursor only moves forward.
class ClosingCursor {
public:
    explicit ClosingCursor(std::vector<ClosingTag> tags) : tags_(std::move(tags)) {}
    // Gives null when no closing tag is left. Entries passed over are not looked at again, so a
    // smaller position asked for later would miss them.
    const ClosingTag* firstFrom(std::size_t position) {
        while (next_ < tags_.size() && tags_[next_].start < position) ++next_;
        return next_ < tags_.size() ? &tags_[next_] : nullptr;
    }

private:
    std::vector<ClosingTag> tags_;
    std::size_t next_ = 0;
};

// A folder heading, first while it waits for its list and then while that list is open.
struct OpenFolder {
    std::string title;
    bool isToolbar;
};

// Holds a view of the text, not a copy, so the text must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text)
        : text_(text), closingA_(closingTags(text, "a")), closingH3_(closingTags(text, "h3")) {}

    std::vector<ImportedBookmarkFolder> run() {
        std::size_t pos = 0;
        while (true) {
            const std::size_t lt = text_.find('<', pos);
            if (lt == std::string_view::npos) break;
            // The position returned lies beyond `lt`, which guarantees that the loop ends.
            pos = matchAt(lt);
        }
        // Toolbar folders come first, with document order kept within both groups. The positions
        // in index_ and currentFolder_ no longer hold after this, so it must follow the last link.
        std::stable_partition(folders_.begin(), folders_.end(),
                              [](const ImportedBookmarkFolder& f) { return f.isToolbar; });
        return std::move(folders_);
    }

private:
    // Handles what starts at the "<" at `lt` and gives the position to go on from.
    std::size_t matchAt(std::size_t lt) {
        const std::size_t nameAt = lt + 1;
        // A heading or a link with its inner text up to its closing tag.
        for (const bool heading : {true, false}) {
            const std::string_view name = heading ? "h3" : "a";
            if (!startsWithIgnoringCase(text_, nameAt, name)) continue;
            const std::size_t attrsAt = nameAt + name.size();
            // A word byte here means a longer tag name: "<abbr" is no link.
            if (attrsAt >= text_.size() || isWordByte(text_[attrsAt])) continue;
            const std::size_t gt = nextGreaterThan(attrsAt);
            if (gt == std::string_view::npos) continue;
            const ClosingTag* closing = (heading ? closingH3_ : closingA_).firstFrom(gt + 1);
            // Without a closing tag the heading or link is given up, and parsing resumes just
            // after its "<".
            if (!closing) continue;
            const std::string_view attrs = text_.substr(attrsAt, gt - attrsAt);
            const std::string_view inner = text_.substr(gt + 1, closing->start - gt - 1);
            if (heading) onHeading(attrs, inner);
            else onLink(attrs, inner);
            // Resuming past the closing tag means that tags within the inner text are not matched
            // on their own.
            return closing->end;
        }
        // A list opening or closing.
        const bool closes = nameAt < text_.size() && text_[nameAt] == '/';
        const std::size_t dlAt = nameAt + (closes ? 1 : 0);
        if (startsWithIgnoringCase(text_, dlAt, "dl") && dlAt + 2 < text_.size() && !isWordByte(text_[dlAt + 2])) {
            const std::size_t gt = nextGreaterThan(dlAt + 2);
            if (gt != std::string_view::npos) {
                if (closes) onListClose();
                else onListOpen();
                return gt + 1;
            }
        }
        // Nothing was recognised, so only the "<" is stepped over; a tag starting before the next
        // ">" is still found.
        return lt + 1;
    }

    // Searches only when the remembered answer cannot serve. If a search from 10 found 25, a call
    // from 18 reuses 25 and a call from 30 searches again. A remembered npos holds for later
    // positions too, so text without a further ">" is not scanned repeatedly.
    std::size_t nextGreaterThan(std::size_t from) {
        if (gtSearchedFrom_ == std::string_view::npos || from < gtSearchedFrom_ ||
            (nextGt_ != std::string_view::npos && nextGt_ < from)) {
            nextGt_ = text_.find('>', from);
            gtSearchedFrom_ = from;
        }
        return nextGt_;
    }

    // Makes no folder yet: the heading waits in pending_ for onListOpen. A newer heading replaces
    // it, and a link or a closing list drops it.
    void onHeading(std::string_view attrs, std::string_view inner) {
        std::string title = cutToBytes(cleanTitle(inner), bookmark_import::kMaxFolderTitleBytes);
        // An empty title would give a one-folder path the empty key, which belongs to the root.
        if (title.empty()) title = "\u2014";
        pending_ = OpenFolder{std::move(title), containsIgnoringCase(attrs, "personal_toolbar_folder=\"true\"")};
    }

    void onListOpen() {
        if (pending_) {
            if (pending_->isToolbar) ++toolbarMarks_;
            folderStack_.push_back(std::move(*pending_));
            pending_.reset();
            // Notes for each list whether it opened a folder, so that its closing tag knows
            // whether to take one off folderStack_.
            listStack_.push_back(true);
            // The stack may grow past the depth limit, but titles beyond it are not part of the
            // path, so the remembered folder then stays right.
            if (folderStack_.size() <= bookmark_import::kMaxFolderDepth) currentFolder_.reset();
        } else {
            listStack_.push_back(false);
        }
    }

    void onListClose() {
        pending_.reset();
        // A surplus closing tag has nothing to undo.
        if (listStack_.empty()) return;
        const bool openedFolder = listStack_.back();
        listStack_.pop_back();
        if (openedFolder && !folderStack_.empty()) {
            if (folderStack_.back().isToolbar) --toolbarMarks_;
            // Tested before the pop, so the size equals the one onListOpen saw after its push and
            // both agree on whether the path changes.
            if (folderStack_.size() <= bookmark_import::kMaxFolderDepth) currentFolder_.reset();
            folderStack_.pop_back();
        }
    }

    void onLink(std::string_view attrs, std::string_view inner) {
        // Even a link refused below ends a heading's wait for its list.
        pending_.reset();
        const std::optional<std::string_view> href = hrefValue(attrs);
        if (!href) return;
        // Decoding comes before parsing, so "?a=1&amp;b=2" is read as "?a=1&b=2".
        const std::string address(trimmed(decodeHTMLEntities(*href), WhiteSpace::unicode));
        const std::optional<Url> url = Url::parse(address);
        if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->host() || url->host()->empty())
            return;
        // Duplicates are judged by the parsed address over the whole file, not per folder: the
        // first one wins and later ones are dropped with their titles.
        if (!seen_.insert(url->absoluteString()).second) return;
        ImportedBookmark bookmark{.title = cleanTitle(inner), .url = url->absoluteString(), .folderPath = {}};
        folders_[folderForLink()].bookmarks.push_back(std::move(bookmark));
    }

    // The folder of the open folders' path, made on its first link. Kept until the path changes,
    // so a run of links costs no lookup each.
    std::size_t folderForLink() {
        if (currentFolder_) return *currentFolder_;
        // Links nested deeper than the limit land in the deepest folder kept.
        const std::size_t depth = std::min(folderStack_.size(), bookmark_import::kMaxFolderDepth);
        std::vector<std::string> path;
        path.reserve(depth);
        for (std::size_t i = 0; i < depth; ++i) path.push_back(folderStack_[i].title);
        // A folder below a toolbar folder counts as toolbar too. Folders with equal paths merge,
        // and the flag stays as it was at the path's first link.
        ImportedBookmarkFolder candidate{.path = std::move(path), .bookmarks = {}, .isToolbar = toolbarMarks_ > 0};
        std::string key = candidate.key();
        if (const auto it = index_.find(key); it != index_.end()) {
            currentFolder_ = it->second;
        } else if (folders_.size() >= bookmark_import::kMaxFolders) {
            // Once the folder limit is reached, links of new paths gather in the root instead of
            // being lost.
            currentFolder_ = rootFolder();
        } else {
            folders_.push_back(std::move(candidate));
            index_.emplace(std::move(key), folders_.size() - 1);
            currentFolder_ = folders_.size() - 1;
        }
        return *currentFolder_;
    }

    // The root has the empty path and so the empty key, the same entry that links outside any
    // folder use. When made here, it comes on top of kMaxFolders.
    std::size_t rootFolder() {
        if (const auto it = index_.find(std::string()); it != index_.end()) return it->second;
        folders_.push_back(ImportedBookmarkFolder{});
        index_.emplace(std::string(), folders_.size() - 1);
        return folders_.size() - 1;
    }

    std::string_view text_;
    ClosingCursor closingA_;
    ClosingCursor closingH3_;
    // The last answer of nextGreaterThan, with the place that search began in gtSearchedFrom_;
    // npos there means no search was made yet.
    std::size_t nextGt_ = std::string_view::npos;
    std::size_t gtSearchedFrom_ = std::string_view::npos;

    std::vector<OpenFolder> folderStack_;
    // The number of toolbar folders in folderStack_.
    std::size_t toolbarMarks_ = 0;
    std::vector<bool> listStack_;
    std::optional<OpenFolder> pending_;
    std::unordered_set<std::string> seen_;
    std::vector<ImportedBookmarkFolder> folders_;
    // From a folder's key to its position in folders_. Positions stay valid when the vector grows,
    // where pointers would not.
    std::unordered_map<std::string, std::size_t> index_;
    std::optional<std::size_t> currentFolder_;
};

}  // namespace

std::string ImportedBookmarkFolder::key() const {
    std::string joined;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) joined.push_back(kKeySeparator);
        joined += path[i];
    }
    return joined;
}

std::vector<ImportedBookmarkFolder> parseBookmarksHTML(std::string_view text) { return Parser(text).run(); }

// Takes the text between "&" and ";". "#65" and "#x41" both give "A"; names match in any letter
// case. nullopt tells decodeHTMLEntities to leave the text as it was.
std::optional<std::string> decodeHTMLEntity(std::string_view name) {
    if (!name.empty() && name.front() == '#') {
        std::string_view digits = name.substr(1);
        unsigned base = 10;
        if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        const std::optional<std::uint32_t> cp = parseUnsigned(digits, base);
        // Surrogates and values above 0x10FFFF have no valid UTF-8 form.
        if (!cp || (*cp >= 0xD800 && *cp <= 0xDFFF) || *cp > 0x10FFFF) return std::nullopt;
        std::string out;
        appendCodePoint(out, *cp);
        return out;
    }
    std::string lowered(name);
    std::ranges::transform(lowered, lowered.begin(), lower);
    if (lowered == "amp") return "&";
    if (lowered == "lt") return "<";
    if (lowered == "gt") return ">";
    if (lowered == "quot") return "\"";
    if (lowered == "apos") return "'";
    if (lowered == "nbsp") return " ";
    return std::nullopt;
}

// A replacement goes straight to the output and is not read again, so "&amp;lt;" becomes "&lt;"
// and not "<".
std::string decodeHTMLEntities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out.push_back(text[i++]);
            continue;
        }
        // Look for the ";" at most 10 characters on (continuation bytes do not count).
        std::size_t semicolon = std::string_view::npos;
        std::size_t characters = 0;
        for (std::size_t j = i + 1; j < text.size(); ++j) {
            // The ";" itself counts, so a name has at most nine characters.
            if ((static_cast<unsigned char>(text[j]) & 0xC0) != 0x80 && ++characters > 10) break;
            if (text[j] == ';') {
                semicolon = j;
                break;
            }
        }
        if (semicolon == std::string_view::npos) {
            // Only the "&" is passed on, so another one close behind still gets its turn.
            out.push_back('&');
            ++i;
            continue;
        }
        const std::string_view name = text.substr(i + 1, semicolon - i - 1);
        if (const std::optional<std::string> replacement = decodeHTMLEntity(name)) out += *replacement;
        else out.append(text.substr(i, semicolon - i + 1));
        i = semicolon + 1;
    }
    return out;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    // GLib puts U+FFFD in place of invalid bytes and returns its own allocation, which is copied
    // before it is freed.
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    // NUL bytes count as invalid too, so the result holds none and ends at its terminator.
    std::string out(valid);
    g_free(valid);
    return out;
}

// Gives either folders or an error text for the user, with the other left empty.
BookmarksFileResult readBookmarksFile(const std::string& path) {
    const std::string fileName = std::filesystem::path(path).filename().string();
    const auto tooLarge = [] { return BookmarksFileResult{{}, tr("This file is too large to be a bookmarks file.")}; };
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    // Refuses a large file before reading it. A failed size query is passed over, since opening
    // and reading then decide.
    if (!sizeError && size > bookmark_import::kMaxFileBytes) return tooLarge();

    // Closes the file on each way out; unique_ptr does not call its deleter for a null pointer.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return {{}, g_strerror(errno)};
    // Read one byte past the limit, never more, whatever size was reported.
    std::string bytes;
    char buffer[65536];
    // A read that passes the limit is the last, so at most the limit plus one buffer is held. A
    // short read means the end or an error, which ferror tells apart.
    while (bytes.size() <= bookmark_import::kMaxFileBytes) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    if (std::ferror(file.get())) return {{}, g_strerror(errno)};
    // Catches a file whose size was unknown or that grew after the first check.
    if (bytes.size() > bookmark_import::kMaxFileBytes) return tooLarge();

    std::vector<ImportedBookmarkFolder> folders = parseBookmarksHTML(decodeUtf8Lossy(bytes));
    // A file with headings but no usable link ends here too, since folders are made only for
    // links.
    if (folders.empty())
        return {{},
                trf("No bookmarks were found in “%@”. Choose an HTML file exported from a browser's bookmark manager.",
                    fileName)};
    return {std::move(folders), {}};
}

}  // namespace qv
