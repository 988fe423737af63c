// The UI object model: every menu, control, popup, frame, page and the
// application is an object of a small single-inheritance class system.
//
// A class is a record of operation entries (a writable global, so that
// entries can be replaced while the driver runs); an object starts with a
// pointer to its class record, followed by the fields of each ancestor in
// turn and then its own. A subclass record repeats its parent's entries in
// the same positions and appends its own. An entry a class does not
// implement is one of
//  - a forwarding entry (ForwardXxx<&MyClass>) that calls the parent class's
//    entry of the same position, read from the parent's record at call time,
//    so a replaced parent entry is seen by every descendant;
//  - SucceedXxx, doing nothing and returning EFI_SUCCESS;
//  - UnsupportedXxx, returning EFI_UNSUPPORTED (routing code treats it as
//    "not consumed").
//
// Objects are made only through CreateObject (each ancestor's Create runs)
// and released only through their class's Destroy: they live in pool memory
// and are never constructed or destroyed by C++.
#pragma once

#include "uefi/Base.h"

struct Object;
struct Action;

// Called when an object has something to report: the object's container,
// the object itself, and the cookie given with the callback (for controls
// the message record they filled).
using ObjectCallback = EFI_STATUS(EFIAPI*)(Object* Container, Object* Sender, VOID* Cookie);

// Entries 0..5, shared by every class.
struct ObjectClass {
  const ObjectClass* Parent;  // null for Object itself
  UINTN ObjectSize;           // bytes Create allocates (zero-filled)
  // Sets the class's defaults on a freshly created object (after the parent's
  // Create); null when the class has none.
  void (*SetDefaults)(Object* Self);

  // 0: if *Self is null allocates the object; runs the parent's Create; on
  // success sets the class pointer and the class defaults; on failure frees
  // what it allocated and nulls *Self.
  EFI_STATUS(EFIAPI* Create)(Object** Self);
  // 1: releases what the object owns, runs the parent's Destroy with Free
  // false, then frees the object when Free is set.
  EFI_STATUS(EFIAPI* Destroy)(Object* Self, BOOLEAN Free);
  // 2: takes the data the object is built from (a ControlRecord, a layout
  // record, a page record ...).
  EFI_STATUS(EFIAPI* Initialize)(Object* Self, const VOID* Data);
  // 3: draws into the screen buffer (nothing flushes by itself).
  EFI_STATUS(EFIAPI* Draw)(Object* Self);
  // 4: EFI_SUCCESS = the action was consumed; an error = pass it on.
  EFI_STATUS(EFIAPI* HandleAction)(Object* Self, Action* Input);
  // 5: stores the owner and the function (with its cookie) called when the
  // object has something to report.
  EFI_STATUS(EFIAPI* SetCallback)(Object* Self, Object* Container, ObjectCallback Function, VOID* Cookie);
};

struct Object {
  const ObjectClass* Class;
  ObjectCallback Callback;  // null = none
  Object* Container;        // passed back to the callback
  VOID* Cookie;             // passed back to the callback

  [[nodiscard]] EFI_STATUS Initialize(const VOID* Data) { return Class->Initialize(this, Data); }
  [[nodiscard]] EFI_STATUS Draw() { return Class->Draw(this); }
  [[nodiscard]] EFI_STATUS HandleAction(Action* Input) { return Class->HandleAction(this, Input); }
  [[nodiscard]] EFI_STATUS SetCallback(Object* Owner, ObjectCallback Function, VOID* Data) {
    return Class->SetCallback(this, Owner, Function, Data);
  }
  // Runs the callback (EFI_UNSUPPORTED when there is none).
  [[nodiscard]] EFI_STATUS Notify(VOID* Message) {
    return Callback != nullptr ? Callback(Container, this, Message) : EFI_UNSUPPORTED;
  }

 protected:
  ~Object() = default;
};

// The root class.
extern constinit ObjectClass ObjectClassRecord;

// Runs Class's Create on *Self (allocating when it is null). Every object is
// made this way so that each ancestor's Create runs.
[[nodiscard]] EFI_STATUS CreateObject(const ObjectClass* Class, Object** Self);

template <typename T>
[[nodiscard]] EFI_STATUS CreateObject(const ObjectClass* Class, T** Self) {
  Object* object = *Self;
  EFI_STATUS status = CreateObject(Class, &object);
  *Self = static_cast<T*>(object);
  return status;
}

// Destroys *Self with the free flag (everything it owns goes with it) and
// nulls the pointer; a null pointer is left alone.
template <typename T>
void DestroyObject(T** Self) {
  if (*Self == nullptr) return;
  Object* object = *Self;
  *Self = nullptr;
  (void)object->Class->Destroy(object, TRUE);  // destroying cannot be refused
}

// True when Object's class is Class or derives from it.
bool IsKindOf(const Object* Self, const ObjectClass* Class);

// ---- Building class records.

// The Create entry of the class record at Self: allocation by the record's
// size, the parent's Create (read at call time), then class pointer and
// defaults.
[[nodiscard]] EFI_STATUS CreateFor(const ObjectClass* Class, Object** Obj);
template <auto* Self>
[[nodiscard]] EFI_STATUS EFIAPI CreateEntry(Object** Obj) {
  return CreateFor(Self, Obj);
}

// Forwarding entries: the parent's entry of the same position.
template <auto* Self>
[[nodiscard]] EFI_STATUS EFIAPI ForwardDestroy(Object* Obj, BOOLEAN Free) {
  return Self->Parent->Destroy(Obj, Free);
}
template <auto* Self>
[[nodiscard]] EFI_STATUS EFIAPI ForwardInitialize(Object* Obj, const VOID* Data) {
  return Self->Parent->Initialize(Obj, Data);
}
template <auto* Self>
[[nodiscard]] EFI_STATUS EFIAPI ForwardDraw(Object* Obj) {
  return Self->Parent->Draw(Obj);
}
template <auto* Self>
[[nodiscard]] EFI_STATUS EFIAPI ForwardHandleAction(Object* Obj, Action* Input) {
  return Self->Parent->HandleAction(Obj, Input);
}
template <auto* Self>
[[nodiscard]] EFI_STATUS EFIAPI ForwardSetCallback(Object* Obj, Object* Container, ObjectCallback Function,
                                                   VOID* Cookie) {
  return Self->Parent->SetCallback(Obj, Container, Function, Cookie);
}

// Stub entries.
[[nodiscard]] EFI_STATUS EFIAPI SucceedInitialize(Object* Obj, const VOID* Data);
[[nodiscard]] EFI_STATUS EFIAPI SucceedDraw(Object* Obj);
[[nodiscard]] EFI_STATUS EFIAPI UnsupportedInitialize(Object* Obj, const VOID* Data);
[[nodiscard]] EFI_STATUS EFIAPI UnsupportedDraw(Object* Obj);
[[nodiscard]] EFI_STATUS EFIAPI UnsupportedHandleAction(Object* Obj, Action* Input);

// Object's own entries, for classes that start from them.
[[nodiscard]] EFI_STATUS EFIAPI ObjectDestroy(Object* Obj, BOOLEAN Free);
[[nodiscard]] EFI_STATUS EFIAPI ObjectSetCallback(Object* Obj, Object* Container, ObjectCallback Function,
                                                  VOID* Cookie);
