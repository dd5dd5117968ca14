// The names and the date label of the offline archive's stored forms. The names are the
// only ones the archive accepts from outside ("archive_send/NAME") or lists for sending.
#pragma once

#include <ctime>
#include <string>

namespace tb::urlagent {

// The highest counter a name carries (a 16-bit value).
inline constexpr int kArchiveMaxCounter = 32767;

// The file name of the n-th stored request (0 for the first): "archive.<ext>", then the
// first 8 - digits(n) letters of "archive" followed by n; "" outside 0..kArchiveMaxCounter.
std::string archive_file_name(int n, const std::string &extension);
// The counter of a name the archive gives with that extension, -1 for any other name.
int archive_name_counter(const std::string &name, const std::string &extension);
// Whether the name is one the archive gives, with the extension.
bool archive_name_accepted(const std::string &name, const std::string &extension);
// A new proof that a selector comes from a form the agent wrote itself (the archive
// question, a stored request's send button): 32 hexadecimal digits from the kernel's
// random source, "" when it has none. A form of anyone else cannot know it.
std::string archive_token();
// Whether a token given equals the expected one (never when either is empty); the
// comparison takes the same time wherever they differ.
bool archive_token_matches(const std::string &given, const std::string &expected);
// The stored request's date label: "%a %b %d %Y %I:%M:%S %p" in local time, C locale.
std::string archive_date_label(std::time_t when);

} // namespace tb::urlagent
