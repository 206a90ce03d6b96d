// Runs one HTTP request whose reply is the given bytes, over a socket pair:
// the client reads exactly what a server would have sent, then the end of
// the stream.
#pragma once

#include <string>

#include "Pub/HTTPClient.h"

// Returns the body as the client gave it; Client gets the state after it.
std::string FuzzReply(const std::string& Reply, THTTPClient& Client);
