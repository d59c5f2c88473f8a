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
        const std::string problem = ServiceAddressProblem(address);
        if (problem.empty()) {
            LOG_AT(corvane::log::Info, "Tracking service address from VESK_SERVICE_URL: {}",
                   address);
        } else {
            // Said here once, with the variable to mend: the transport's own attempts fail on
            // it every second and say so only once a minute.
            LOG_AT(corvane::log::Error,
                   "VESK_SERVICE_URL \"{}\" cannot be used: {}; the tracking service will not be "
                   "reached",
                   address, problem);
        }
    }
    auto socket = std::make_shared<WebsocketppClient>(address);
    return std::make_shared<KestorControlClient>(std::move(socket), handler);
}

}  // namespace vesk
