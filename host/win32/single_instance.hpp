// One instance per user session: a named mutex held for the life of the process, and a
// hidden receiver window to which a later start sends its working directory and arguments
// in one WM_COPYDATA message. Names derive from the identifier, so every build under the
// same identifier finds the same running instance.
#pragma once

#include "app/handover.hpp"

#include <functional>
#include <string>

#include <windows.h>

namespace kelvor::host::win32 {

// The copy-data identifier of a handover.
inline constexpr ULONG_PTR handover_copydata_id = 1543;

// This process's own start: the working directory and the arguments after the program.
Handover this_start();

class SingleInstance {
 public:
  enum class Role { first, handed_over, gave_up };

  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // On the main thread. Takes the mutex and opens the receiver window, or hands `mine` to the
  // running instance. Only `first` goes on to open a window.
  Role claim(const Handover& mine);

  // In the first instance: `on_start` runs on the main thread (from its message loop) for
  // each later start.
  void listen(std::function<void(const Handover&)> on_start);

  // Lets go of the mutex and the receiver window (before the program starts itself again).
  void release();

  static std::wstring mutex_name();
  static std::wstring class_name();
  static std::wstring window_title();

 private:
  HANDLE mutex_ = nullptr;
  HWND receiver_ = nullptr;
  std::function<void(const Handover&)> on_start_;
  static LRESULT CALLBACK receive(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
};

}  // namespace kelvor::host::win32
