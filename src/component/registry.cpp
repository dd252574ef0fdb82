/*
 * Keeps registry keys as directories and their values as files below one root directory. Each
 * operation first turns its key into a path with KeyPath, which refuses unsuitable parts, and then
 * works on the file system directly. The object holds nothing but the root path, so every call
 * sees the current state on disk.
 */
#include "component/registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/file_replace.h"

namespace component {

namespace fs = std::filesystem;

namespace {

bool GoodPart(std::string_view part) {
    // A leading '=' is kept for value files, so a subkey can never collide with a value in the
    // same directory.
    return !part.empty() && part != "." && part != ".." && part.front() != '=' &&
           part.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string ValueFile(std::string_view name) { return "=" + std::string(name); }

}  // namespace

std::optional<Registry> Registry::Open() {
    const char* root = std::getenv(kRegistryVariable);
    if (root == nullptr || *root == '\0') return std::nullopt;
    std::error_code ec;
    fs::create_directories(root, ec);
    // This test decides the outcome, so an error from creating the directory needs no check of its
    // own.
    if (!fs::is_directory(root, ec)) return std::nullopt;
    return Registry(root);
}

std::optional<std::string> Registry::KeyPath(std::string_view key) const {
    std::string path = root_;
    // "A\B" becomes root/A/B, and an empty key gives the root itself.
    while (!key.empty()) {
        const size_t end = key.find('\\');
        const std::string_view part = key.substr(0, end);
        if (!GoodPart(part)) return std::nullopt;
        path += "/";
        path += part;
        key = end == std::string_view::npos ? std::string_view() : key.substr(end + 1);
        // A trailing backslash would otherwise end the loop unnoticed, as an empty rest looks like
        // a finished key.
        if (end != std::string_view::npos && key.empty()) return std::nullopt;
    }
    return path;
}

HRESULT Registry::SetValue(std::string_view key, std::string_view name, std::string_view value) const {
    const auto dir = KeyPath(key);
    // An empty name means the default value. GoodPart lets a backslash through, so it is refused
    // here separately.
    if (!dir || (!name.empty() && !GoodPart(name)) || name.find('\\') != std::string_view::npos)
        return E_INVALIDARG;
    // The key's directory must exist before a value file can be written into it.
    if (const HRESULT hr = CreateKey(key); Failed(hr)) return hr;
    const std::string file = *dir + "/" + ValueFile(name);
    return ReplaceFileContent(file.c_str(), value, 0644) == ReplaceResult::Ok ? S_OK : E_FAIL;
}

HRESULT Registry::CreateKey(std::string_view key) const {
    const auto dir = KeyPath(key);
    if (!dir) return E_INVALIDARG;
    std::error_code ec;
    fs::create_directories(*dir, ec);
    return ec ? E_FAIL : S_OK;
}

std::optional<std::string> Registry::GetValue(std::string_view key, std::string_view name) const {
    const auto dir = KeyPath(key);
    if (!dir || (!name.empty() && !GoodPart(name))) return std::nullopt;
    std::ifstream in(*dir + "/" + ValueFile(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Registry::KeyExists(std::string_view key) const {
    const auto dir = KeyPath(key);
    std::error_code ec;
    return dir && fs::is_directory(*dir, ec);
}

HRESULT Registry::DeleteKey(std::string_view key) const {
    const auto dir = KeyPath(key);
    // The empty key maps to the root, and removing that would delete the whole registry.
    if (!dir || key.empty()) return E_INVALIDARG;
    std::error_code ec;
    fs::remove_all(*dir, ec);
    return ec ? E_FAIL : S_OK;
}

void Registry::DeleteKeyIfEmpty(std::string_view key) const {
    const auto dir = KeyPath(key);
    std::error_code ec;
    // Value files count as content too. For a missing key is_empty reports an error and returns
    // false, so nothing is removed.
    if (dir && !key.empty() && fs::is_empty(*dir, ec)) fs::remove(*dir, ec);
}

}  // namespace component
