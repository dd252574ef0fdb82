// The service's status lines, as the controller reads them back from a file
// anybody with access to the service database may have edited: a line that
// parses formats to a line that parses to the same report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/service_db.h"
#include "service/service_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    service::ImageProgram(text);
    const auto report = service::ParseStatus(text);
    if (!report) return 0;
    const auto again = service::ParseStatus(service::FormatStatus(*report));
    if (!again || again->State != report->State || again->Pid != report->Pid ||
        again->ExitCode != report->ExitCode || again->WaitHintMs != report->WaitHintMs)
        std::abort();
    return 0;
}
