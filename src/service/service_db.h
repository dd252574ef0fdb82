// The service database of the stand-in service manager: one file per
// service in one directory ($ZORSERVICEDIR, else /var/lib/zor/services),
// beside each service's status sequence and the shared event log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

inline constexpr char kServiceName[] = "zor";
inline constexpr char kModuleName[] = "ZorService";

struct ServiceRecord {
    std::string Name = kServiceName;
    std::string DisplayName = kServiceName;
    std::string ImagePath;                   // quoted, so a path with blanks names one program
    std::string StartType = "auto";
    std::string ErrorControl = "normal";
    std::string LocalService = kModuleName;  // marks service mode
    std::string ServiceParameters = "-Service";
};

std::string ServiceDbDir();
std::string RecordPath(std::string_view name);
std::string StatusPath(std::string_view name);
std::string EventLogPath();

// The program file of a record's quoted image path.
std::string ImageProgram(std::string_view imagePath);

std::optional<ServiceRecord> ReadServiceRecord(std::string_view name);
// Writes the record, creating the directory (0755) and the file (0644);
// 0, or -1 with errno set.
int WriteServiceRecord(const ServiceRecord& record);
// 0 also when there was none; -1 with errno set.
int DeleteServiceRecord(std::string_view name);

}  // namespace service
