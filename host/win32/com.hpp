// Small COM helpers of the web-view glue: an owning pointer, a handler object around a callable,
// and strings the runtime allocated.
#pragma once

#include "wide.hpp"

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

namespace kelvor::host::win32 {

// A string the runtime allocated for us.
inline std::string take(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  void reset(T* next = nullptr) {
    if (p) p->Release();
    p = next;
  }
  void hold(T* next) {  // adds a reference of our own
    if (next) next->AddRef();
    reset(next);
  }
  T* operator->() const { return p; }
  T** out() {
    reset();
    return &p;
  }
  explicit operator bool() const { return p != nullptr; }
};

// IUnknown for an object of one interface: counted references, deleted at the last release.
template <class Interface, const GUID& iid>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// A handler object around a callable. No exception leaves Invoke: the runtime is C code.
template <class Interface, const GUID& iid, class... Args>
class Callback final : public ComObject<Interface, iid> {
 public:
  explicit Callback(std::function<HRESULT(Args...)> run) : run_(std::move(run)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return run_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  std::function<HRESULT(Args...)> run_;
};

}  // namespace kelvor::host::win32
