#include <memory>
#include <string>
#include <utility>

#include "ControlPanel/ControlClient/ControlClient.h"
#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "ControlPanel/ControlClient/WebsocketppClient.h"
#include "log/Log.h"

namespace vesk {

std::shared_ptr<ControlClient> CreateControlClient(INotificationHandler* handler) {
    const std::string address = ServiceAddress();
    if (address != kServiceEndpoint) {
        LOG_AT(corvane::log::Info, "Tracking service address from VESK_SERVICE_URL: {}", address);
    }
    auto socket = std::make_shared<WebsocketppClient>(address);
    return std::make_shared<KestorControlClient>(std::move(socket), handler);
}

}  // namespace vesk
