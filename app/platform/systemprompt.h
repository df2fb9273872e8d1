#pragma once

namespace mivo {

// Whether the system's own prompt about activating the content-filter extension is on screen now.
// On Linux that prompt is the administrator's password prompt (polkit) that starting the filter
// service raises: the activation request reports it as "needs user approval", and it has closed
// once the request finishes or fails. The filter control keeps this up to date from the request's
// answers; the first-run setup watches it. Main thread only.
bool extensionPromptShown();
void setExtensionPromptShown(bool shown);

} // namespace mivo
