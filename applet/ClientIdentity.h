// The client identity that names this applet towards the agent: the login name, an at sign and
// the computer name (its first label), each cut to 200 characters and "Unknown" when it cannot be
// read. The agent compares it byte for byte with the holder of a configuration lock, so it is
// read once per process and kept.
#pragma once

#include <string>

std::string GetClientIdentity();

// The identity made of these parts (null or empty: "Unknown"), as GetClientIdentity makes it.
std::string MakeClientIdentity(const char* login, const char* computer);
