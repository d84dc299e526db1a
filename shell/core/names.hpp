#pragma once
// Names shared by the UI process, the web process extension and the page scripts. The page
// scripts write `@kName@` for a name of this file; the build substitutes the text
// (shell/page/embed.cmake reads the lines below, one name a line).

namespace shell::names {

// Messages between the web process extension and the UI process.
inline constexpr char kCallMessage[] = "kelbri.call";    // a page call, to the UI
inline constexpr char kReplyMessage[] = "kelbri.reply";  // its answer, to the calling frame
inline constexpr char kEventMessage[] = "kelbri.event";  // an event, to the main frame's sink

// Functions the extension installs in each frame for the shell's page script, which removes them.
inline constexpr char kNativeCall[] = "__kelbri_ipc";   // (body, callback) in every frame
inline constexpr char kNativeSink[] = "__kelbri_sink";  // (callback) in the main frame

// Stands for the invoke key in the shell's page script until the key is substituted.
inline constexpr char kKeyPlaceholder[] = "__KELBRI_INVOKE_KEY__";

}  // namespace shell::names
