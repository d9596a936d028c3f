// The version text of this system. The applet shows it (About box, revision messages) and the
// agent gives it as its own (revision errors, the configuration utility's version operation), so
// it lives where both reach it without the applet linking the agent.
#pragma once

// "V2_2-016".
const char* GetAppletVersion();
