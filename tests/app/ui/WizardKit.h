// What the tests of the update wizard share: acting on the modal wizard once
// it shows, and the arguments the recording installer was started with.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/ui/UpdMain.h"
#include "platform/vcl/Forms.h"
#include "tests/peers/Peers.h"

namespace updtest {

inline std::function<void(TfrmUpdMain*)>& Act() {
  static std::function<void(TfrmUpdMain*)> a;
  return a;
}

// Runs Act on the modal wizard once its loop serves messages.
inline void WhenShown(std::function<void(TfrmUpdMain*)> A) {
  Act() = std::move(A);
  SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR Id, DWORD) {
    KillTimer(nullptr, Id);
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (auto* f = dynamic_cast<TfrmUpdMain*>(Screen->Forms(i)))
        if (Act()) Act()(f);
  });
}

// What the recording installer wrote into File (it runs on its own, so
// this waits up to five seconds of real time for its last line).
inline std::string Recorded(const std::string& File) {
  namespace fs = std::filesystem;
  for (int i = 0; i < 200 && (!fs::exists(File) || fotpeers::ReadFile(File).find("cwd=") == std::string::npos); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return fs::exists(File) ? fotpeers::ReadFile(File) : "";
}

}  // namespace updtest
