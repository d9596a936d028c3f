// The version text of this system, which the agent gives as its own: in the errors of a revision
// mismatch and to the configuration utility.
#pragma once

const char* GetAppletVersion();
