#include <memory>
#include <utility>

#include "ControlPanel/ControlClient/ControlClient.h"
#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "ControlPanel/ControlClient/WebsocketppClient.h"

namespace vesk {

std::shared_ptr<ControlClient> CreateControlClient(INotificationHandler* handler) {
    auto socket = std::make_shared<WebsocketppClient>();
    return std::make_shared<KestorControlClient>(std::move(socket), handler);
}

}  // namespace vesk
