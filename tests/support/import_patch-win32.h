#pragma once

// Swaps a function the test program imports for a replacement, so that a test
// can make a system call fail that the system never fails on its own. The
// product is linked into the test program, so its calls go through the
// program's import address table, and that table is what changes: nothing in
// the product knows.

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wendrel::testing {

// One pointer type that every function pointer converts to and back from
// without a cast warning.
using AnyFunction = void (*)();

template <class Function>
AnyFunction anyFunction(Function* function) {
  return reinterpret_cast<AnyFunction>(function);
}

namespace import_patch_detail {

using SlotValue = decltype(IMAGE_THUNK_DATA{}.u1.Function);

// DLL names in import tables come in any case ("KERNEL32.dll").
inline bool sameDllName(const char* a, const char* b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

// Every slot of the main module bound to dll!function. The linker may give
// one DLL more than one import descriptor, so all of them are searched.
inline std::vector<SlotValue*> findSlots(const char* dll, const char* function) {
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<SlotValue*> slots;
  if (imports.VirtualAddress == 0) return slots;
  for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    // Once bound, the address table holds addresses only; the names stay in
    // the lookup table beside it, entry for entry.
    if (descriptor->OriginalFirstThunk == 0) continue;
    if (!sameDllName(reinterpret_cast<const char*>(base + descriptor->Name), dll)) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    auto* bound = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++bound) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::string(reinterpret_cast<const char*>(byName->Name)) == function) slots.push_back(&bound->u1.Function);
    }
  }
  return slots;
}

// Other threads may call through the slot meanwhile: they see the old
// address or the new one, never half of each.
inline bool writeSlot(SlotValue* slot, SlotValue value) {
  DWORD previous = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous)) return false;
  std::atomic_ref<SlotValue>(*slot).store(value);
  VirtualProtect(slot, sizeof *slot, previous, &previous);
  return true;
}

}  // namespace import_patch_detail

// What the main module's import of dll!function is bound to. Throws
// std::runtime_error when it imports no such function.
inline AnyFunction importedFunction(const char* dll, const char* function) {
  const auto slots = import_patch_detail::findSlots(dll, function);
  if (slots.empty()) throw std::runtime_error(std::string("the program does not import ") + dll + "!" + function);
  return reinterpret_cast<AnyFunction>(*slots.front());
}

// Until it goes, every call the program makes to dll!function reaches
// replacement instead, on every thread.
class ImportPatch {
 public:
  // Throws std::runtime_error when the program does not import the function
  // or a slot cannot be written.
  ImportPatch(const char* dll, const char* function, AnyFunction replacement) {
    const auto slots = import_patch_detail::findSlots(dll, function);
    if (slots.empty()) throw std::runtime_error(std::string("the program does not import ") + dll + "!" + function);
    for (auto* slot : slots) {
      const import_patch_detail::SlotValue original = *slot;
      if (!import_patch_detail::writeSlot(slot, reinterpret_cast<import_patch_detail::SlotValue>(replacement))) {
        restore();
        throw std::runtime_error(std::string("cannot write the import slot of ") + function);
      }
      swapped_.emplace_back(slot, original);
    }
  }

  template <class Function>
  ImportPatch(const char* dll, const char* function, Function* replacement)
      : ImportPatch(dll, function, anyFunction(replacement)) {}

  ~ImportPatch() { restore(); }

  ImportPatch(ImportPatch&& other) noexcept : swapped_(std::exchange(other.swapped_, {})) {}
  ImportPatch& operator=(ImportPatch&& other) noexcept {
    if (this != &other) {
      restore();
      swapped_ = std::exchange(other.swapped_, {});
    }
    return *this;
  }
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

 private:
  void restore() noexcept {
    for (const auto& [slot, original] : swapped_) {
      // A slot left patched would quietly fail every later test instead.
      if (!import_patch_detail::writeSlot(slot, original)) std::abort();
    }
    swapped_.clear();
  }

  std::vector<std::pair<import_patch_detail::SlotValue*, import_patch_detail::SlotValue>> swapped_;
};

}  // namespace wendrel::testing
