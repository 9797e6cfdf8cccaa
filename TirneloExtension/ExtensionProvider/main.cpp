// The Tirnelo camera extension process, started by the camera service.
#include "TirneloExtension/ExtensionProvider/ExtensionProviderSource.h"

int main()
{
    tirnelo::ExtensionProviderSource providerSource;
    camera::Provider::startService(providerSource.provider());
    return camera::Provider::runUntilTerminated();
}
