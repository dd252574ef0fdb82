// Names of a node's kernel objects, and how they map to POSIX names.
//
// Names are built the Windows way ("Global\<key>-SHMS") because every program
// of a node, and the logs, know them so. A name that does not fit is refused,
// never cut: two long keys cut alike would meet in one object.
//
// Mapping to a POSIX shared-memory name: "/" + namespace escaped + "%%" +
// name escaped, where the escape turns "%" into "%25" and "/" into "%2F" and
// keeps every other byte. Escaped text holds "%" only before two hex digits,
// so the mapping is injective over (namespace, name) and "%%" can only be the
// separator. The namespace is the value of ZORIPCNS, read at every call;
// unset or empty, objects live in the machine's namespace, whose names start
// with "%%": so every file of the layer is known by its prefix, and files of
// other software are never taken for stale objects.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Objects live in the global namespace on every system this runs on.
inline constexpr bool kUseGlobalPrefix = true;
inline constexpr std::string_view kGlobalPrefix = "Global\\";

// Longest object name: the callers' name buffers are 256 bytes with the NUL.
inline constexpr std::size_t kMaxObjectName = 255;
// Longest POSIX name after the leading "/" (a file name under /dev/shm).
inline constexpr std::size_t kMaxPosixName = 255;

// "Global\<key>-<classWord><id>", with every "\" and "/" of the key turned
// into "_". Empty when the id is not a printable character (32..126) or the
// name, or its POSIX mapping, does not fit.
std::optional<std::string> KernelObjectName(std::string_view keyPath, std::string_view classWord,
                                            char id);

// Member k of a mutex set: the set name followed by "-%04d" of k.
std::optional<std::string> MutexMemberName(std::string_view setName, int member);

// Member k of an event set: "Global\<base>%04d"; the base is used as given.
std::optional<std::string> EventMemberName(std::string_view baseName, int member);

// The object that holds an event set's members: "Global\<base>-EVSET".
std::optional<std::string> EventSetName(std::string_view baseName);

// The POSIX shared-memory name of an object name in the current namespace;
// empty for an empty name, a name with a NUL or longer than kMaxObjectName,
// or a mapping longer than kMaxPosixName.
std::optional<std::string> PosixObjectName(std::string_view name);

// The file-name prefix (under /dev/shm, without the "/") that every object of
// the current namespace has, and no object of another namespace.
std::string NamespaceFilePrefix();

}  // namespace platform
