"""Recording stand-in for the host's statistics window; it logs into the fake Rotamat's log."""

import Rotamat


class LiveGraph:
    def __init__(self, *args, **kwargs):
        Rotamat.record("LiveGraph", args, kwargs)
        # A script can make the window fail to open; its answer is otherwise unused.
        Rotamat.answer("LiveGraph", args, kwargs)

    def update_graph(self, *args, **kwargs):
        Rotamat.record("LiveGraph.update_graph", args, kwargs)
        return Rotamat.answer("LiveGraph.update_graph", args, kwargs)

    def keep_alive(self, *args, **kwargs):
        Rotamat.record("LiveGraph.keep_alive", args, kwargs)
        return Rotamat.answer("LiveGraph.keep_alive", args, kwargs)

    def run(self, *args, **kwargs):
        Rotamat.record("LiveGraph.run", args, kwargs)
        return Rotamat.answer("LiveGraph.run", args, kwargs)
