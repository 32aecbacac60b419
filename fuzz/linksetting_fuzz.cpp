// The TINSELQZ_COMn parser: any value gives either a link description that holds together or one
// printable clause saying why not.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/link/setting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const pc::LinkSettingResult r = pc::ParseLinkSetting(value);
    if (r.setting.has_value() == !r.error.empty()) std::abort();
    for (char c : r.error) {
        if (c < 0x20 || c > 0x7E) std::abort();  // the message is safe to print
    }
    if (!r.setting) return 0;
    const pc::LinkSetting& s = *r.setting;
    switch (s.kind) {
        case pc::LinkKind::Tcp:
            if (s.port == 0 || s.host.empty()) std::abort();
            break;
        case pc::LinkKind::TcpListen:
            if (s.host.empty()) std::abort();
            break;
        case pc::LinkKind::Fd:
            if (s.fd < 0) std::abort();
            break;
        case pc::LinkKind::Tty:
            if (s.device.empty() || s.device.find(',') != std::string::npos) std::abort();
            break;
        case pc::LinkKind::Stdio:
            break;
    }
    return 0;
}
