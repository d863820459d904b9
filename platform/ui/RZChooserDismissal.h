#pragma once

namespace ui
{

class ViewController;

// Closes a chooser the way it was shown: its popover, its place on a navigation stack, or
// its modal presentation (itself or the navigation controller around it). Each way sends it
// its will- and did-disappear.
void dismissChooser(ViewController *chooser);

} // namespace ui
