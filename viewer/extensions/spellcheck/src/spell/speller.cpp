/*
 * Splits text into words and decides which of them are acceptable, from a Hunspell dictionary, a
 * list of user words and a set of ignored words. The dictionary is loaded at the first lookup that
 * needs it, while the user words are read as soon as a folder is set. Whichever comes second hands
 * the user words to Hunspell, so both load_user_words and dictionary do so. Words are UTF-16
 * inside, in the dictionary's encoding towards Hunspell, and UTF-8 in the words file.
 */
#include "spell/speller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <hunspell.hxx>

#include <QString>

#include <cstdlib>
#include <fstream>

namespace tb::spellcheck {
namespace {

constexpr const char *kWordsFile = "userwords.txt";
// The longest word looked at; longer runs are not words a dictionary knows.
constexpr int kLongestWord = 100;

// Marks count as letters so that a letter followed by a combining accent stays within one word.
bool letter(char16_t c) { return QChar(c).isLetter() || QChar(c).isMark(); }
bool digit(char16_t c) { return QChar(c).isDigit(); }

} // namespace

// Gives a path without extension; the constructor appends .aff and .dic. A variable set to nothing
// counts as unset.
std::string default_dictionary() {
    if (const char *env = ::secure_getenv("TB_SPELL_DICTIONARY"); env && *env) return env;
    return "/usr/share/hunspell/en_US";
}

std::vector<WordSpan> words_of(const std::u16string &text) {
    std::vector<WordSpan> out;
    const int n = static_cast<int>(text.size());
    int i = 0;
    while (i < n) {
        if (!letter(text[i]) && !digit(text[i])) {
            ++i;
            continue;
        }
        int start = i;
        bool hasDigit = false;
        // An apostrophe is taken only when a letter follows, so "don't" is one word of five units
        // while the quotes around 'quoted' stay outside.
        while (i < n) {
            char16_t c = text[i];
            if (letter(c)) ++i;
            else if (digit(c)) hasDigit = true, ++i;
            else if ((c == u'\'' || c == u'\u2019') && i + 1 < n && letter(text[i + 1]) && i > start) ++i;
            else break;
        }
        // A digit drops the whole run: "r2d2" yields no word, not the pieces "r" and "d".
        if (!hasDigit && i - start <= kLongestWord) out.push_back({start, i - start});
    }
    return out;
}

Speller::Speller(const std::string &folder, const std::string &base) {
    std::string b = base.empty() ? default_dictionary() : base;
    aff_ = b + ".aff";
    dic_ = b + ".dic";
    set_folder(folder);
}

Hunspell *Speller::dictionary() const {
    if (read_) return hunspell_.get();
    // Set before the attempt, so unreadable files are not tried again and later calls return null
    // at once.
    read_ = true;
    if (::access(aff_.c_str(), R_OK) != 0 || ::access(dic_.c_str(), R_OK) != 0) return nullptr;
    hunspell_ = std::make_unique<Hunspell>(aff_.c_str(), dic_.c_str());
    const std::string &enc = hunspell_->get_dict_encoding();
    // Must be known before the loop below, because encode() depends on it. Any other encoding is
    // handled as Latin-1.
    utf8_ = enc == "UTF-8" || enc == "utf-8" || enc == "UTF8";
    for (const std::u16string &w : userWords_) hunspell_->add(encode(w));
    return hunspell_.get();
}

// Defined here, where Hunspell is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
Speller::~Speller() = default;

void Speller::set_folder(const std::string &folder) {
    folder_ = folder;
    load_user_words();
}

std::string Speller::words_file() const { return folder_.empty() ? std::string() : folder_ + "/" + kWordsFile; }

void Speller::load_user_words() {
    userWords_.clear();
    std::string path = words_file();
    if (path.empty()) return;
    // A missing file simply yields no lines and leaves the list empty.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the carriage return of a file with CRLF line ends, which would otherwise become
        // part of the word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::u16string w = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).toStdU16String();
        userWords_.push_back(w);
        // If the dictionary is not loaded yet, dictionary() adds the words later.
        if (hunspell_) hunspell_->add(encode(w));
    }
}

std::string Speller::encode(const std::u16string &word) const {
    QString q = QString::fromStdU16String(word);
    QByteArray b = utf8_ ? q.toUtf8() : q.toLatin1();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

std::u16string Speller::decode(const std::string &word) const {
    QString q = utf8_ ? QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()))
                      : QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()));
    return q.toStdU16String();
}

bool Speller::correct(const std::u16string &word) const {
    if (word.empty() || ignored_.count(word)) return true;
    Hunspell *h = dictionary();
    // Without a dictionary every word passes, so a check ends without asking about anything.
    if (!h) return true;
    return h->spell(encode(word));
}

std::vector<std::u16string> Speller::suggestions(const std::u16string &word) const {
    std::vector<std::u16string> out;
    Hunspell *h = word.empty() ? nullptr : dictionary();
    if (!h) return out;
    for (const std::string &s : h->suggest(encode(word))) out.push_back(decode(s));
    return out;
}

// The word is accepted in memory even when false is returned, as happens without a folder. A word
// already listed returns true without writing.
bool Speller::add(const std::u16string &word) {
    if (word.empty()) return false;
    if (hunspell_) hunspell_->add(encode(word));
    for (const std::u16string &w : userWords_)
        if (w == word) return true;
    userWords_.push_back(word);
    std::string path = words_file();
    if (path.empty()) return false;
    // The whole list is written beside the file and renamed over it, so a failed write
    // never loses the words kept before.
    std::string tmp = path + ".tmp";
    // Mode 0600 carries over to the final file through the rename. O_NOFOLLOW makes the open fail
    // if the temporary name is a symbolic link.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text;
    for (const std::u16string &w : userWords_) text += QString::fromStdU16String(w).toStdString() + "\n";
    // A short write counts as failure, and the data is synced before the rename puts it in place
    // of the old list.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    // close() comes first in the condition so that the descriptor is closed even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

} // namespace tb::spellcheck
