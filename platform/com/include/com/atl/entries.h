// Interface map entries for what is decided at run time: an outer object that exposes all
// of its aggregated inner's interfaces, and a sink whose event interface is learnt when it
// connects.
#pragma once

#include "com/atl/object.h"

// Every IID the aggregated inner object held in the member punk answers (an outer that
// exposes all of its inner's interfaces).
#define COM_INTERFACE_ENTRY_AGGREGATE_BLIND(punk)                                                                      \
    {nullptr, nullptr,                                                                                                 \
     [](void* self, REFIID i, void** ppv, DWORD_PTR) -> HRESULT {                                                      \
         IUnknown* inner = static_cast<_ComMapClass*>(self)->punk;                                                     \
         return inner != nullptr ? inner->QueryInterface(i, ppv) : E_NOINTERFACE;                                      \
     },                                                                                                                \
     0},
// x for the IID the member function iidOf() names at the time of the query: an event
// interface a sink learns only when it is connected. IID_NULL names none.
#define COM_INTERFACE_ENTRY_DYNAMIC_IID(iidOf, x)                                                                      \
    {nullptr, nullptr,                                                                                                 \
     [](void* self, REFIID i, void** ppv, DWORD_PTR) -> HRESULT {                                                      \
         auto* object = static_cast<_ComMapClass*>(self);                                                              \
         const IID& named = object->iidOf();                                                                           \
         if (named == IID_NULL || i != named)                                                                          \
             return E_NOINTERFACE;                                                                                     \
         x* p = static_cast<x*>(object);                                                                               \
         p->AddRef();                                                                                                  \
         *ppv = p;                                                                                                     \
         return S_OK;                                                                                                  \
     },                                                                                                                \
     0},
