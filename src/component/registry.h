// The class registry, as files: the directory that ZORREGISTRY names stands
// for the classes root. A key is a directory (key paths use "\" between
// their parts, as registry paths do); the key's default value is its file
// "=", a named value the file "=" followed by the name. Values are texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "component/result.h"

namespace component {

inline constexpr const char* kRegistryVariable = "ZORREGISTRY";

class Registry {
public:
    // The registry of the environment; null when ZORREGISTRY is unset or
    // empty. The directory is made when missing.
    static std::optional<Registry> Open();
    explicit Registry(std::string root) : root_(std::move(root)) {}

    // E_INVALIDARG for a key or value name with an empty, ".", ".." or
    // "="-leading part, a "/" or a zero byte; E_FAIL when the file system
    // refuses.
    HRESULT SetValue(std::string_view key, std::string_view name, std::string_view value) const;
    // Makes the key (and its parents) without a value.
    HRESULT CreateKey(std::string_view key) const;
    std::optional<std::string> GetValue(std::string_view key, std::string_view name = {}) const;
    bool KeyExists(std::string_view key) const;
    // Removes the key with its subkeys and values; S_OK also when absent.
    HRESULT DeleteKey(std::string_view key) const;

    // Removes the key only when it holds no subkey and no value.
    void DeleteKeyIfEmpty(std::string_view key) const;

private:
    std::optional<std::string> KeyPath(std::string_view key) const;
    std::string root_;
};

}  // namespace component
