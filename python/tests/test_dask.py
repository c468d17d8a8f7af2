"""The module on a Dask cluster of worker processes on the loopback address:
it ships to the workers, and a groupby over long format computed there
gives the bits of one process."""

import os
import pickle

import cloudpickle
import dask.dataframe as dd
import numpy as np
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
