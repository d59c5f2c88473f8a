#pragma once

#include <optional>
#include <string>

namespace corvane::platform {

// Name a local endpoint (a QLocalServer or QLocalSocket name) called `name` has in this
// user's login session, so that every start in the session finds the same one and no other
// session's.
// Linux: "<UserRuntimeDirectory()>/<name>"; nullopt when there is no private runtime
// directory (a bare name would be a socket in the shared temp directory).
// Windows: pipe names form one machine-wide namespace, unlike the session's named kernel
// objects, so the name carries the session id: SessionScopedPipeName(name, the session of
// this process by ProcessIdToSessionId); nullopt when the session id cannot be read.
std::optional<std::string> SessionEndpointName(const std::string& name);

// Whether that endpoint is a file (Linux: a socket file in the runtime directory), which a
// server that listens keeps in place, or not (Windows: a pipe, which has no file to look at).
bool SessionEndpointIsFile();

// The Windows form of the name for one session: `name` followed by the session id in
// decimal ("Tessaly1" for session 1).
std::string SessionScopedPipeName(const std::string& name, unsigned long sessionId);

}  // namespace corvane::platform
