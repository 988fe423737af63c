/*
 * Implements the root of the class-record object system. CreateFor allocates a zero-filled block
 * sized by the most-derived class, then runs each ancestor's Create on that same block, so parents
 * set their defaults before the class stamps its own pointer and defaults. IsKindOf walks the
 * Parent links. The stub entries fill slots a class does not implement, and the root record wires
 * in Object's own Destroy and SetCallback.
 */
#include "dxe/ui/Object.h"

#include "dxe/core/Pool.h"

[[nodiscard]] EFI_STATUS CreateFor(const ObjectClass* Class, Object** Obj) {
  bool allocated = false;
  // Only the outermost Create allocates, using the most-derived ObjectSize; each parent then sees
  // a non-null *Obj and reuses that block.
  if (*Obj == nullptr) {
    *Obj = static_cast<Object*>(AllocZeroPool(Class->ObjectSize));
    if (*Obj == nullptr) return EFI_OUT_OF_RESOURCES;
    allocated = true;
  }
  if (Class->Parent != nullptr) {
    EFI_STATUS status = Class->Parent->Create(Obj);
    if (EFI_ERROR(status)) {
      // Frees only a block this call allocated; a block the caller passed in stays the caller's.
      if (allocated) FreeAndClear(Obj);
      return status;
    }
  }
  (*Obj)->Class = Class;
  if (Class->SetDefaults != nullptr) Class->SetDefaults(*Obj);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS CreateObject(const ObjectClass* Class, Object** Self) {
  return Class->Create(Self);
}

bool IsKindOf(const Object* Self, const ObjectClass* Class) {
  // A null object has no class, so the answer is false.
  for (const ObjectClass* c = Self != nullptr ? Self->Class : nullptr; c != nullptr; c = c->Parent) {
    if (c == Class) return true;
  }
  return false;
}

[[nodiscard]] EFI_STATUS EFIAPI SucceedInitialize(Object*, const VOID*) {
  return EFI_SUCCESS;
}
[[nodiscard]] EFI_STATUS EFIAPI SucceedDraw(Object*) {
  return EFI_SUCCESS;
}
[[nodiscard]] EFI_STATUS EFIAPI UnsupportedInitialize(Object*, const VOID*) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI UnsupportedDraw(Object*) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI UnsupportedHandleAction(Object*, Action*) {
  return EFI_UNSUPPORTED;
}

[[nodiscard]] EFI_STATUS EFIAPI ObjectDestroy(Object* Obj, BOOLEAN Free) {
  // With Free false, as when a subclass's Destroy chains here, the block is kept for the caller to
  // free.
  if (Obj != nullptr && Free) FreeAndClear(&Obj);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI ObjectSetCallback(Object* Obj, Object* Container, ObjectCallback Function,
                                                  VOID* Cookie) {
  Obj->Callback = Function;
  Obj->Container = Container;
  Obj->Cookie = Cookie;
  return EFI_SUCCESS;
}

constinit ObjectClass ObjectClassRecord = {
    .Parent = nullptr,
    .ObjectSize = sizeof(Object),
    .SetDefaults = nullptr,
    .Create = CreateEntry<&ObjectClassRecord>,
    .Destroy = ObjectDestroy,
    .Initialize = SucceedInitialize,
    .Draw = SucceedDraw,
    .HandleAction = UnsupportedHandleAction,
    .SetCallback = ObjectSetCallback,
};
