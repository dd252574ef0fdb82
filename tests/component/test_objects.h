// Helpers of the component layer's tests and the control's: a sink that
// records the events it receives, and a class registry of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "component/interfaces.h"
#include "component/registry.h"

namespace componenttest {

class RecordingSink final : public component::Dispatch {
public:
    component::HRESULT QueryInterface(const component::Guid&, std::shared_ptr<Unknown>* out) override {
        *out = shared_from_this();
        return component::S_OK;
    }
    component::HRESULT GetIDsOfNames(std::string_view, component::DispId*) override {
        return component::DISP_E_UNKNOWNNAME;
    }
    component::HRESULT Invoke(component::DispId id, component::InvokeKind, std::span<const component::Variant> args,
                              component::Variant*) override {
        ids.push_back(id);
        events.emplace_back(args.begin(), args.end());
        threads.push_back(std::this_thread::get_id());
        return component::S_OK;
    }
    const component::InterfaceDesc& GetTypeInfo() const override {
        static const component::InterfaceDesc none{};
        return none;
    }
    std::vector<component::DispId> ids;
    std::vector<std::vector<component::Variant>> events;
    std::vector<std::thread::id> threads;
};

// A registry directory named for the process and the running test, set in
// ZORREGISTRY for the life of the object.
class TempRegistry {
public:
    // The registry is one level inside a private folder, so a test can see
    // whether a name escaped it without looking at the shared temp folder.
    explicit TempRegistry(const std::string& name)
        : base_(std::filesystem::temp_directory_path() / ("zorreg." + std::to_string(getpid()) + "." + name)),
          root_(base_ / "registry") {
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(root_);
        setenv(component::kRegistryVariable, root_.c_str(), 1);
    }
    ~TempRegistry() {
        std::filesystem::remove_all(base_);
        unsetenv(component::kRegistryVariable);
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path base_;
    std::filesystem::path root_;
};

inline std::string CurrentTestName() { return testing::UnitTest::GetInstance()->current_test_info()->name(); }

}  // namespace componenttest
