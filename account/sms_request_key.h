// The request key of the SMS script: the first 8 characters of the standard Base64 form of the
// MD5 digest of the number text (as sent, "+" included). Anyone can compute it: it marks a
// request as coming from the application, nothing more.
#pragma once

#include <string>

std::string smsRequestKey(const std::string& number);
