// Dates the program writes into the mails and postings it makes: always UTC, with English day
// and month names, whatever the computer's time zone, daylight saving or locale.
#pragma once

#include <cstdint>
#include <string>

// "%a, %d %b %Y %H:%M:%S -0000" ("Sun, 01 Jun 2008 14:05:09 -0000") for seconds since 1970.
std::string FormatMailDate(int64_t seconds);

// "%Y-%m-%d %H:%MZ" ("2008-06-01 14:05Z") for seconds since 1970.
std::string FormatPostingDate(int64_t seconds);
