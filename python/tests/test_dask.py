"""The module on a Dask cluster of worker processes on the loopback address:
it ships to the workers, and a groupby over long format computed there
gives the bits of one process."""

import os
import pickle
import subprocess
import sys

import cloudpickle
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest
from distributed import Client, LocalCluster

import zolt
from test_pandas import long_format
from test_zolt import same_bits, walk


@pytest.fixture(scope="module")
def client():
    with LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1", dashboard_address=None
    ) as cluster, Client(cluster) as client:
        yield client


def test_the_module_ships_to_worker_processes(client):
    assert pickle.loads(pickle.dumps(zolt.oscillator)) is zolt.oscillator
    assert cloudpickle.loads(cloudpickle.dumps(zolt)) is zolt
    workers = client.run(lambda: (os.getpid(), zolt.library_path()))
    assert len(workers) == 2
    assert all(pid != os.getpid() and path == zolt.library_path() for pid, path in workers.values())
    prices = walk(500)
    assert same_bits(client.submit(zolt.oscillator, prices).result(), zolt.oscillator(prices))


def test_groupby_on_the_cluster_gives_the_bits_of_one_process(client):
    frame = long_format(tickers=60)
    prices = dd.from_pandas(frame, npartitions=7)  # each partition a range of days, all tickers
    assert prices.npartitions > 1
    on_cluster = prices.groupby("symbol")["close"].transform(zolt.oscillator, meta=("close", "f4"))
    result = on_cluster.compute().sort_index()
    local = frame.groupby("symbol")["close"].transform(zolt.oscillator)
    assert result.index.equals(local.index) and result.dtype == np.float32
    assert same_bits(result.to_numpy(), local.to_numpy())


def test_the_documented_recipe_puts_every_value_on_its_row(tmp_path):
    """docs/python.md's recipe, run as written over several files, as each
    file holds a range of days of every ticker."""
    docs = open(os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")).read()
    recipe = docs.split("<!-- dask-recipe -->\n```python\n")[1].split("```")[0]
    frame = long_format(tickers=20)
    days = frame["date"].drop_duplicates().to_numpy()
    files = 0
    for part in np.array_split(days, 7):
        frame[frame["date"].isin(part)].to_csv(tmp_path / f"prices-{files:02d}.csv", index=False)
        files += 1
    (tmp_path / "recipe.py").write_text(recipe + "        frame.to_pickle('result.pkl')\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(os.path.dirname(zolt.__file__))]
                                                       + os.environ.get("PYTHONPATH", "").split(os.pathsep)))
    run = subprocess.run([sys.executable, "-B", "recipe.py"], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    result = pd.read_pickle(tmp_path / "result.pkl")
    one = pd.concat([pd.read_csv(tmp_path / f"prices-{k:02d}.csv", parse_dates=["date"]) for k in range(files)],
                    ignore_index=True)
    local = one.assign(zolt=one.groupby("symbol")["close"].transform(zolt.oscillator))
    assert len(result) == len(one) == len(frame) and result.index.is_unique
    assert list(result.index) == list(range(len(one)))
    pd.testing.assert_frame_equal(result.drop(columns="zolt"), local.drop(columns="zolt"), check_names=False)
    assert same_bits(result["zolt"].to_numpy(), local["zolt"].to_numpy())
    assert same_bits(result["zolt"].to_numpy(), frame.groupby("symbol")["close"].transform(zolt.oscillator).to_numpy())
