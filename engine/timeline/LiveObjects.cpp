#include "LiveObjects.h"

#include <map>
#include <mutex>
#include <random>

namespace engine {

namespace {

struct Table {
    std::mutex lock;
    std::map<std::uint64_t, CComPtr<IUnknown>> objects;
    std::uint64_t next;
    // A random start keeps tokens read from an older session from naming a new object.
    Table() : next((std::random_device{}() * 0x100000000ull + std::random_device{}()) | 1) {}
};

Table& TheTable()
{
    static Table table;
    return table;
}

} // namespace

std::uint64_t RegisterLiveObject(IUnknown* object)
{
    if (!object)
        return 0;
    CComPtr<IUnknown> identity;
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (!identity)
        return 0;
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    std::uint64_t token = t.next++;
    if (token == 0)
        token = t.next++;
    t.objects.emplace(token, std::move(identity));
    return token;
}

bool RevokeLiveObject(std::uint64_t token)
{
    CComPtr<IUnknown> released; // released after the lock, so a destructor may use the table
    Table& t = TheTable();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.objects.find(token);
        if (it == t.objects.end())
            return false;
        released = std::move(it->second);
        t.objects.erase(it);
    }
    return true;
}

CComPtr<IUnknown> ResolveLiveObject(std::uint64_t token)
{
    if (token == 0)
        return {};
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(token);
    return it == t.objects.end() ? CComPtr<IUnknown>() : it->second;
}

} // namespace engine
