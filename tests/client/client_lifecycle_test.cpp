// The client releases its transport before its cache: the transport's threads may deliver a
// last message, or read the cache, until the transport is gone.
//
// Reading a cache that is already destroyed rarely shows in a normal build, as freed memory
// keeps its bytes. This program therefore overwrites every block it frees, so a cache read
// after its destruction yields those bytes instead of the values it held.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "FakeSocket.h"

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    if (block != nullptr) {
        // Through a volatile pointer: a plain memset before free is a dead store to the compiler.
        volatile unsigned char* byte = static_cast<unsigned char*>(block);
        for (std::size_t i = 0, n = malloc_usable_size(block); i < n; ++i) {
            byte[i] = 0xDD;
        }
        std::free(block);
    }
}

void operator delete(void* block, std::size_t) noexcept {
    ::operator delete(block);
}

namespace vesk {
namespace {

using test::FakeSocket;

// Long enough to live on the heap, where a freed block is overwritten.
const std::string kVersion = "4.1.0 built for a camera whose name is long";

TEST(ClientLifecycle, ReleasesTheTransportBeforeTheCache) {
    struct Seen {
        bool released = false;
        std::set<int> ids;
        std::string version;
        std::set<int> idsAfterDelivery;
    } seen;
    std::weak_ptr<FakeSocket> watch;
    {
        auto socket = std::make_shared<FakeSocket>();
        watch = socket;
        KestorControlClient* client = nullptr;
        socket->onDestroy = [&seen, &client](FakeSocket& self) {
            // As the transport's threads would while it is released: read, then deliver.
            seen.released = true;
            seen.ids = client->DeviceIds();
            seen.version = client->ServerVersion();
            if (seen.ids == std::set<int>{1, 2}) {  // a cache already gone is not written to
                self.Deliver(R"({"request":"GetDevices","value":[{"id":9,"type":"VMC"}]})");
                seen.idsAfterDelivery = client->DeviceIds();
            }
        };
        auto owned = std::make_unique<KestorControlClient>(std::move(socket), nullptr);
        client = owned.get();
        watch.lock()->Deliver(
            R"({"request":"GetDevices","value":[{"id":1,"type":"SKT40"},{"id":2,"type":"Tiv"}]})");
        watch.lock()->Deliver(R"({"request":"GetServerInfo","value":{"server_version":")" +
                              kVersion + R"("}})");
        ASSERT_EQ(client->DeviceCount(), 2u);
    }
    EXPECT_TRUE(watch.expired());
    ASSERT_TRUE(seen.released);
    EXPECT_EQ(seen.ids, (std::set<int>{1, 2}));
    EXPECT_EQ(seen.version, kVersion);
    EXPECT_EQ(seen.idsAfterDelivery, std::set<int>{9});
}

}  // namespace
}  // namespace vesk
