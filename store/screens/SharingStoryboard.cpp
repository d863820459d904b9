/*
 * Registers the sharing scenes with the storyboard registry, the one with all scenes as the
 * initial controller and two others by name, each built only on request.
 */
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "store/screens/RZSharingStoryboardNames.h"
#include "store/screens/RZSharingViewController.h"

void RZRegisterSharingStoryboards()
{
    using namespace RZSharingStoryboardNames;
    using Scene = RZSharingViewController::Scene;
    const auto navigation = [](Scene scene) {
        // The scene is captured by value, as the factory outlives this call.
        return [scene]() -> ui::ViewController * {
            return new ui::NavigationController(new RZSharingViewController(scene));
        };
    };
    ui::Storyboard::registerInitialViewController(Sharing, navigation(Scene::All));
    ui::Storyboard::registerViewController(
        Sharing, CloudSettingsNavigationController, navigation(Scene::CloudSettings));
    ui::Storyboard::registerViewController(Sharing, DataSharingNavigationController, navigation(Scene::DataSharing));
}
