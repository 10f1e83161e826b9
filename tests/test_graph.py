"""Graph: edges in both representations, the display text and the timer reports."""
import re

import pytest

import morvanta

NUMBER = r"\d+(?:\.\d+)?(?:e[+-]\d+)?"
ADD_EDGE_REPORT = re.compile(rf"\nElapsed time of Graph::addEdge: {NUMBER} ms\n")
DISPLAY_REPORT = re.compile(rf"\nElapsed time of Graph::displayGraph: {NUMBER} ms\n")
LIST_HEADING = "Displaying Graph through Adjecency List:\n"
MATRIX_HEADING = "Displaying Graph through Adjeceny Matrix:\n"


def display(graph, capfd):
    """The display text without its timer report (checked to be there)."""
    capfd.readouterr()
    graph.displayGraph()
    out = capfd.readouterr().out
    match = DISPLAY_REPORT.search(out)
    assert match and match.end() == len(out), repr(out)
    return out[: match.start()]


@pytest.fixture
def triangle_free(capfd):
    """3 vertices with the edges 0-1 and 0-2."""
    g = morvanta.Graph(3)
    g.addEdge(0, 1)
    g.addEdge(0, 2)
    capfd.readouterr()
    return g


def test_display_shows_list_then_matrix(triangle_free, capfd):
    assert display(triangle_free, capfd) == (
        LIST_HEADING
        + "0:  1 2\n"
        + "1:  0\n"
        + "2:  0\n"
        + MATRIX_HEADING
        + "0 1 1 \n"
        + "1 0 0 \n"
        + "1 0 0 \n"
    )


def test_add_edge_writes_exactly_its_report(capfd):
    g = morvanta.Graph(2)
    capfd.readouterr()
    assert g.addEdge(0, 1) is None
    assert ADD_EDGE_REPORT.fullmatch(capfd.readouterr().out)


def test_repeated_edge_is_listed_twice_but_marked_once(capfd):
    g = morvanta.Graph(2)
    g.addEdge(0, 1)
    g.addEdge(1, 0)
    assert display(g, capfd) == LIST_HEADING + "0:  1 1\n1:  0 0\n" + MATRIX_HEADING + "0 1 \n1 0 \n"


def test_loop_lists_the_vertex_twice(capfd):
    g = morvanta.Graph(2)
    g.addEdge(1, 1)
    assert display(g, capfd) == LIST_HEADING + "0: \n1:  1 1\n" + MATRIX_HEADING + "0 0 \n0 1 \n"


def test_empty_graph_shows_only_headings(capfd):
    assert display(morvanta.Graph(0), capfd) == LIST_HEADING + MATRIX_HEADING


@pytest.mark.parametrize(
    "u, v",
    [(-1, 0), (0, -1), (3, 0), (0, 3), (2**31 - 1, 1), (-2**31, 1), (1, 2**31 - 1)],
)
def test_vertex_outside_graph_is_refused_unchanged(triangle_free, capfd, u, v):
    before = display(triangle_free, capfd)
    with pytest.raises(IndexError, match="Vertex out of range"):
        triangle_free.addEdge(u, v)
    # The timer was already running when the call was refused.
    assert ADD_EDGE_REPORT.fullmatch(capfd.readouterr().out)
    assert display(triangle_free, capfd) == before


def test_edges_in_an_empty_graph_are_refused():
    with pytest.raises(IndexError):
        morvanta.Graph(0).addEdge(0, 0)


@pytest.mark.parametrize("args", [(0, 2**31), (0.5, 1), ("0", 1), (0,)])
def test_edge_arguments_must_be_two_32_bit_ints(args):
    with pytest.raises(TypeError):
        morvanta.Graph(3).addEdge(*args)


@pytest.mark.parametrize("count", [-1, -2**31])
def test_negative_vertex_count_is_refused(count):
    with pytest.raises(ValueError, match="^vector$"):
        morvanta.Graph(count)


@pytest.mark.parametrize("count", [2**31, 1.0, None])
def test_vertex_count_must_be_a_32_bit_int(count):
    with pytest.raises(TypeError):
        morvanta.Graph(count)


def test_vertex_count_beyond_memory_is_refused(isolated):
    # Matrices of 4 TB and 16 EB: refused before anything is built, in a
    # subprocess so that a failure cannot take the test session down.
    out = isolated(
        """
        import morvanta
        for count in (10**6, 2**31 - 1):
            try:
                morvanta.Graph(count)
            except MemoryError:
                print("refused", count)
        """
    )
    assert out == "refused 1000000\nrefused 2147483647\n"
