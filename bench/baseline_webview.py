#!/usr/bin/python3
"""The baseline for the start-up benchmark: a bare WebKitGTK window, 1200 x 800, configured as
Tarvisk configures its engine (persistent data folder, sandboxed renderer, autoplay), loading
the address given, and nothing else."""

import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402


def main():
    data = os.path.join(os.environ["XDG_DATA_HOME"], "baseline")
    cache = os.path.join(os.environ["XDG_CACHE_HOME"], "baseline")
    manager = WebKit2.WebsiteDataManager(base_data_directory=data, base_cache_directory=cache)
    context = WebKit2.WebContext.new_with_website_data_manager(manager)
    context.set_sandbox_enabled(True)
    policies = WebKit2.WebsitePolicies(autoplay=WebKit2.AutoplayPolicy.ALLOW)
    view = WebKit2.WebView(web_context=context, website_policies=policies)
    window = Gtk.Window(title="baseline")
    window.set_default_size(1200, 800)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    view.load_uri(sys.argv[1])
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
