// Values as the local store files hold them: row maps, bound values and the stored date form.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One row of a store table: column name → value (integer, real, text, or null for NULL).
using DbRow = nlohmann::json;
using DbRows = std::vector<DbRow>;
// A value bound to a statement parameter: null, integer, real or text.
using DbValue = nlohmann::json;
// Column → value pairs, in the order the statement names them.
using DbFields = std::vector<std::pair<std::string, DbValue>>;

using DbDate = std::chrono::system_clock::time_point;

// The stored form of a date: seconds since 1970-01-01 00:00:00 UTC as a real number.
DbValue dbDateValue(DbDate date);
// A text or number from a stored file, read back as a date. Text that is not entirely a
// number (the 1970 column default, or anything else) reads as 1970-01-01, so that such a row
// orders as the oldest, never as the newest.
DbDate dbDateFromValue(const DbValue& value);
// Seconds since 1970 of a stored value, with the same rule.
double dbSecondsFromValue(const DbValue& value);

// The conversions of one stored value, the same for generic rows and typed records.
// A real as an integer: truncated; not finite or beyond 64 bits gives |fallback|.
int64_t dbIntFromReal(double v, int64_t fallback);
// A text as an integer: a whole decimal integer, or a whole number in any form strtod reads
// (truncated); anything else gives |fallback|.
int64_t dbIntFromText(std::string_view text, int64_t fallback);
// Seconds of a stored date text; 0 unless the text is entirely a number.
double dbSecondsFromText(std::string_view text);
// A date from seconds since 1970; not finite, or beyond what a date holds, reads as 1970.
DbDate dbDateFromSeconds(double secs);

// An integer column of a row: integers, reals and numeric texts convert; anything else
// (null, a missing key, other text) gives |fallback|.
int64_t dbRowInt(const DbRow& row, const char* column, int64_t fallback = 0);
// A text column of a row; null, a missing key or a non-text value gives nullopt.
std::optional<std::string> dbRowText(const DbRow& row, const char* column);
// True when |row| holds |column| with a value that is not NULL.
bool dbRowHas(const DbRow& row, const char* column);

// A text for binding: an absent text binds NULL.
inline DbValue dbText(const std::optional<std::string>& s) { return s ? DbValue(*s) : DbValue(nullptr); }
