// Filling a TabletInfo from the signing parameters (the engine's initialisation data),
// their defaults and their validation. These routines register nothing: a failure comes
// back as a Failure that the engine registers with the error system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tablet/info.h"

namespace tb::padseal {

// Location ids of the parsing routines.
inline constexpr int32_t kLocParseParameters = 11756;
inline constexpr int32_t kLocParseParameter = 11757;
inline constexpr int32_t kLocParseCommaList = 11758;
inline constexpr int32_t kLocParseAnswer = 11759;
inline constexpr int32_t kLocParseAnswerList = 11760;
inline constexpr int32_t kLocParseColor = 11761;
inline constexpr int32_t kLocParseColorEntry = 11762;
inline constexpr int32_t kLocVerifyTabletInfo = 11755;

// Messages of the parameters and of the validation.
inline constexpr int32_t kMsgBadAnswer = 11717;       // "An entry in the answer list was not a valid value."
inline constexpr int32_t kMsgBadColor = 11718;        // "... could not be translated into an RGB value."
inline constexpr int32_t kMsgBadColorEntry = 11719;   // "An entry in a color list was not a valid decimal number."
inline constexpr int32_t kMsgSignerNeeded = 11723;
inline constexpr int32_t kMsgSignerSecretOverlap = 1250;
inline constexpr int32_t kMsgBadSignerAnswer = 1251;
inline constexpr int32_t kMsgBadSecretAnswer = 1252;
inline constexpr int32_t kMsgBadReadonlyAnswer = 1472;

// A parameter that could not be applied: the message, where, and the text it names.
struct Failure {
    int32_t location = 0;
    int32_t message = 0;
    std::u16string extra;
};

// Finds a colour by name (0x00BBGGRR); nullopt when the name is unknown.
using ColourLookup = std::function<std::optional<uint32_t>(const std::u16string &name)>;
// The text of a message of the bundle; nullopt when the bundle has none.
using MessageLookup = std::function<std::optional<std::u16string>(int32_t message)>;

// White space of the lists: 9 to 13 and 32, and the Unicode spaces above 127.
bool is_list_space(char16_t c);

// Calls `item` once per item of a comma list with the item's start and length; a failing
// item stops the walk.
std::optional<Failure> parse_comma_list(std::u16string_view value,
                                        const std::function<std::optional<Failure>(size_t, size_t)> &item);

// One "answer<n>" (n from 1 to 32) into its bit; `rest` is the value from the item's start.
std::optional<Failure> parse_answer(std::u16string_view item, std::u16string_view rest, uint32_t &mask);
std::optional<Failure> parse_answer_list(std::u16string_view value, uint32_t &mask);

// "#rrggbb", "r,g,b" in decimal or a colour name, stored as red + 256 green + 65536 blue.
std::optional<Failure> parse_color(std::u16string_view value, const ColourLookup &names, uint32_t &colour);

// Applies one key; unknown keys are ignored.
std::optional<Failure> parse_parameter(std::u16string_view key, std::u16string_view value, TabletInfo &info,
                                       const ColourLookup &names);

// The whole walk: colours start black on 0xC0C0C0, keys with an empty value are skipped, the
// answers list is grown to the question count. The defaults are applied separately.
std::optional<Failure> parse_parameters(const std::vector<std::pair<std::u16string, std::u16string>> &params,
                                        TabletInfo &info, const ColourLookup &names);

// The default message ids of the texts still absent (title, button prompt, accept, reject,
// hash algorithm, start and end captions) taken from the bundle; false when a lookup fails.
bool apply_defaults(TabletInfo &info, const MessageLookup &messages);

// The message id of the first rule the record breaks, 0 when it is valid.
int32_t validate(const TabletInfo &info);

} // namespace tb::padseal
