// The product version file zor_ver.dat of the home directory: the standard
// Base64 text of "<version>|<name>".
#pragma once

#include <string>
#include <string_view>

inline constexpr char kVersionFileName[] = "zor_ver.dat";

// Decodes the characters up to the first one outside the standard alphabet;
// a trailing group of two or three characters gives one or two bytes.
std::string Base64Decode(std::string_view text);

struct ProductVersion {
    std::string Version;
    std::string Name;
};

// Decodes the bytes of the file named path (named in the messages).
bool ParseVersionText(std::string_view bytes, const std::string& path, ProductVersion* out, std::string* error);

// Reads and decodes the file; false with the operator's message in *error.
bool ReadVersionFile(const std::string& path, ProductVersion* out, std::string* error);
