// zorpasswd's menus and start: the node-type menu, the down-node menu and
// loading the configuration they work on.
#include <array>
#include <cstring>

#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "node/env.h"
#include "tools/zorpasswd.h"

namespace {

// The menus print index + 1, so a typed 1 picks entry 0. SelectNodeType also tests for choice 1 to
// reach the local node, so the order here and that branch must change together.
constexpr std::array<const char*, 2> kNodeTypes = {"LocalNode", "DnNode"};

// A field filled to its last byte has no terminating zero; strnlen stops at N, so the view cannot
// run past the array. The view points into the field itself and is good only while the record
// lives.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

// The dialogue, then the save; success is reported only once the file holds
// the new password.
PasswdMenu ChangeAndStore(const PasswdConsole& console, std::string_view nodeName,
                          char (&field)[PasswdFieldSize], const char* path) {
    std::string newHash;
    // Quit returns before the save and passes up through both menus, which ends the program.
    if (ChangeNodePasswd(console, nodeName, FieldText(field), newHash) == PasswdRead::Quit)
        return PasswdMenu::Quit;
    if (StoreNodePasswd(field, newHash, path) == 0)
        PasswdPrint(console, "\nPasswd successfully changed.\n");
    else
        PasswdPrint(console, "\nsave ConfigFile error, password not changed.\n");
    // A failed save also goes back to the menu, so the operator can try again.
    return PasswdMenu::Back;
}

}  // namespace

PasswdMenu SelectDnNode(const PasswdConsole& console, const char* path) {
    for (;;) {
        std::span<DownNodeRecord> nodes = DownNodes();
        if (nodes.empty()) {
            PasswdPrint(console, "no DnNode to change.\n");
            return PasswdMenu::Back;
        }
        const int count = static_cast<int>(nodes.size());
        PasswdPrint(console, "\n\nselect DnNode index(1-%d), 0 to quit\n", count);
        for (int i = 0; i < count; ++i) {
            std::string_view name = FieldText(nodes[i].DownName);
            PasswdPrint(console, "%2d: %.*s\n", i + 1, static_cast<int>(name.size()), name.data());
        }
        const std::int32_t choice = ReadMenuNumber(console);
        // ReadMenuNumber gives 0 for end of input and for a line such as "abc" too, so both leave
        // the menu instead of asking forever.
        if (choice == 0) return PasswdMenu::Back;
        if (choice < 1 || choice > count) {
            PasswdPrint(console, "input value [%d] error.\n", choice);
            continue;
        }
        // A reference, not a copy: the field handed on for the save is the one in the loaded
        // record. Choice 1 is element 0.
        DownNodeRecord& node = nodes[static_cast<std::size_t>(choice - 1)];
        std::string_view name = FieldText(node.DownName);
        PasswdPrint(console, "you select node type is [%.*s]\n", static_cast<int>(name.size()), name.data());
        if (ChangeAndStore(console, name, node.DownPassword, path) == PasswdMenu::Quit) return PasswdMenu::Quit;
    }
}

void SelectNodeType(const PasswdConsole& console, const char* path) {
    for (;;) {
        PasswdPrint(console, "\n\nselect node type(1-2), 0 to quit\n");
        for (std::size_t i = 0; i < kNodeTypes.size(); ++i)
            PasswdPrint(console, "%2d: %s\n", static_cast<int>(i + 1), kNodeTypes[i]);
        const std::int32_t choice = ReadMenuNumber(console);
        if (choice == 0) return;
        // With two entries, 3 and -1 are both reported and the menu is shown again.
        if (choice < 1 || choice > static_cast<std::int32_t>(kNodeTypes.size())) {
            PasswdPrint(console, "input value [%d] error.\n", choice);
            continue;
        }
        PasswdPrint(console, "you select node type is [%s]\n", kNodeTypes[static_cast<std::size_t>(choice - 1)]);
        PasswdMenu result = PasswdMenu::Back;
        if (choice == 1) {
            // PasswdMain has already refused a configuration without a system record, so the
            // pointer is not tested here.
            System* sys = CfgSystem();
            result = ChangeAndStore(console, FieldText(sys->LocalNodeName), sys->LocalPassword, path);
        } else {
            result = SelectDnNode(console, path);
        }
        if (result == PasswdMenu::Quit) return;
    }
}

int PasswdMain(const PasswdConsole& console) {
    if (CheckEnv() != 0) {
        PasswdPrint(console, "CheckEnv error.\n");
        return PasswdExitSetupError;
    }
    InstallConfigSchema();
    const char* path = Env().KeshUserConf.c_str();
    if (LoadConfigText(path) != 0 || CfgSystem() == nullptr) {
        FreeConfigRecords();
        PasswdPrint(console, "read ConfigFile error.\n");
        return PasswdExitSetupError;
    }
    SelectNodeType(console, path);
    // Freed only once the menus have returned, since they work directly on the loaded records.
    FreeConfigRecords();
    return PasswdExitQuit;
}
