#pragma once

#include <string>
#include <string_view>

// The secret a local server's address carries: 128 bits from the operating system's
// random source, as 32 lowercase hex digits. Whoever can read the printed address may
// use the server; a page of another site, which cannot, is refused.
std::string NewAccessToken();

// Whether `given` equals `token`, in time that does not depend on where they differ.
bool TokenMatches(std::string_view given, std::string_view token);
