// The words of the spell checker: a Hunspell dictionary, the user's own words kept in a
// file of the spelling folder, and the words ignored for the rest of a session. Knows
// nothing of windows.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

class Hunspell;

namespace tb::spellcheck {

// One word of a text: its place in UTF-16 units.
struct WordSpan {
    int start = 0, length = 0;
};

// The words of a text: runs of letters, digits and the apostrophes between letters
// (words with a digit are not checked).
std::vector<WordSpan> words_of(const std::u16string &text);

class Speller {
  public:
    // The dictionary `base` + ".aff" / ".dic" (the environment's TB_SPELL_DICTIONARY,
    // else the system's en_US), read when a word is first checked, so that a program that
    // never spells never pays for it; the user's words in `folder` (none without one).
    explicit Speller(const std::string &folder = {}, const std::string &base = {});
    ~Speller();
    Speller(const Speller &) = delete;
    Speller &operator=(const Speller &) = delete;

    // Whether the dictionary could be read (it is read now if it was not yet).
    bool ready() const { return dictionary() != nullptr; }
    // The user's words are kept in this folder from now on (read at once).
    void set_folder(const std::string &folder);
    bool correct(const std::u16string &word) const;
    std::vector<std::u16string> suggestions(const std::u16string &word) const;
    // Accepted from now on in every session; written to the user's file. False when the
    // file could not be written.
    bool add(const std::u16string &word);
    // Accepted for the rest of the session.
    void ignore(const std::u16string &word) { ignored_.insert(word); }
    void begin_session() { ignored_.clear(); }
    // The file of the user's words (empty without a folder).
    std::string words_file() const;

  private:
    std::string encode(const std::u16string &word) const;
    std::u16string decode(const std::string &word) const;
    void load_user_words();
    // The dictionary, read on first use with the user's words added; null when its files
    // cannot be read.
    Hunspell *dictionary() const;

    std::string aff_, dic_;
    mutable bool read_ = false;
    mutable std::unique_ptr<Hunspell> hunspell_;
    mutable bool utf8_ = true;
    std::string folder_;
    std::set<std::u16string> ignored_;
    std::vector<std::u16string> userWords_;
};

// The dictionary base path chosen when none is given.
std::string default_dictionary();

} // namespace tb::spellcheck
