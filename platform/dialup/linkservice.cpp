/*
 * Keeps the process-wide table of dial-up connections and runs each one's link on its own detached
 * thread. A dial looks up the phone book entry, picks the link back end, enters a connection in
 * the table and starts the thread. An entry leaves the table only when its link has ended and a
 * hang-up was requested, in either order.
 */
#include "platform/dialup/linkservice.h"

#include "platform/dialup/modemlink.h"
#include "platform/dialup/pppdlink.h"
#include "platform/dialup/simulatedlink.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace platform::dialup {

namespace {

// The lock guards both the map and the counter. Ids start at 1, so a handle is never null, and
// they only grow, so the map's key order is also the order of dialling.
struct Table {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<Connection>> connections;
    uintptr_t next = 1;
};

// Never destroyed: link threads may still end while the process exits.
Table& TheTable()
{
    static Table* table = new Table;
    return *table;
}

// Runs on the link's thread once Run has returned. Marking the end and testing for a hang-up under
// the table lock pairs with HangUp, so whichever comes second erases the entry.
void Ended(const std::shared_ptr<Connection>& c)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    c->MarkEnded();
    if (c->HangUpRequested())
        t.connections.erase(reinterpret_cast<uintptr_t>(c->Handle()));
}

}  // namespace

DWORD LinkService::Dial(const std::string& entryName, const DialRequest& request,
                        RASDIALFUNC notifier, HRASCONN& handle)
{
    handle = nullptr;
    PhonebookEntry entry;
    if (!Phonebook::Find(entryName, entry))
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    std::unique_ptr<Link> link;
    if (entry.link == "pppd") {
        link.reset(new PppdLink);
    } else if (entry.link == "modem") {
        link.reset(new ModemLink);
    } else if (entry.link == "simulated") {
        // A refusal returns before anything enters the table, so the handle stays null and no
        // notifier is called from here.
        if (entry.refuseError != 0)
            return entry.refuseError;
        link.reset(new SimulatedLink);
    } else {
        return ERROR_CORRUPT_PHONEBOOK;
    }

    std::shared_ptr<Connection> c;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> hold(t.lock);
        uintptr_t id = t.next++;
        // The handle is just the id cast to a pointer type; it must never be dereferenced.
        c = std::make_shared<Connection>(reinterpret_cast<HRASCONN>(id), entry, request, notifier);
        t.connections[id] = c;
    }
    handle = c->Handle();
    // The thread owns the link and shares the connection, so both outlive the table entry if it is
    // erased first.
    std::thread([c, link = std::move(link)] {
        link->Run(*c);
        Ended(c);
    }).detach();
    return 0;
}

std::shared_ptr<Connection> LinkService::Find(HRASCONN handle)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.connections.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.connections.end() ? nullptr : it->second;
}

DWORD LinkService::HangUp(HRASCONN handle)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.connections.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.connections.end())
        return ERROR_INVALID_HANDLE;
    // The table lock is held during this request, so it must not call back into this class on the
    // same thread.
    it->second->RequestHangUp();
    if (it->second->Ended())
        t.connections.erase(it);
    return 0;
}

std::vector<std::shared_ptr<Connection>> LinkService::Connections()
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    std::vector<std::shared_ptr<Connection>> list;
    for (auto& kv : t.connections)
        list.push_back(kv.second);
    return list;
}

}  // namespace platform::dialup
