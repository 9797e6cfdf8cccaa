// Where HalvioDesktop finds the camera extension it carries.
#pragma once

#include <filesystem>
#include <string>

namespace halvio {

// The extension directory "<identifier>.systemextension" beside the program in `programDirectory`: where a
// build tree puts it (extensions/ beside bin/), or where an installation puts it
// (<libdir>/halvio-desktop/SystemExtensions beside <bindir>). Both places are relative to the program, so an
// installed program never looks into the tree it was built in. A directory counts when it holds a
// manifest.json. When neither does, the installation's place is returned, and the camera service names it
// in its failure.
std::filesystem::path embeddedExtensionBundle(const std::filesystem::path &programDirectory,
                                              const std::string &identifier);

// The same beside the running program.
std::filesystem::path embeddedExtensionBundle(const std::string &identifier);

} // namespace halvio
