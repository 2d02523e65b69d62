// The words a friend's online-status digit shows on the friends list and the console.
#pragma once

#include <cstdint>
#include <string>

// 0 "Offline"; 1 and 2 "Mobile Network"; 3 "WIFI Network"; 5 "PC Online"; any other digit no
// text (localized).
std::string friendStatusText(int32_t status);
