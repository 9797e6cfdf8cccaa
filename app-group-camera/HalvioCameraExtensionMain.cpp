// The Halvio Camera extension process, started by the camera service.
#include "app-group-camera/HalvioCameraExtensionPrototype.h"

int main()
{
    halvio::HalvioCameraExtension extension = halvio::HalvioCameraExtensionPrototype::makeProvider();
    camera::Provider::startService(extension.provider);
    return camera::Provider::runUntilTerminated();
}
