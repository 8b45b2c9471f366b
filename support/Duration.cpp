/*
 * Prints short spans with hundredths and longer ones in clock form, rounded to whole seconds.
 */
#include "support/Duration.h"

#include <cmath>
#include <cstdio>

std::string Duration(double seconds) {
  // Written negated so that NaN also becomes 0.
  if (!(seconds >= 0.0)) seconds = 0.0;
  char text[48];
  // 59.996 would print as "60.00 s"; it becomes "1:00".
  if (seconds < 59.995) {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
  }
  const long long whole = std::llround(seconds);
  const long long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  if (hours > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, rest);
  return text;
}
