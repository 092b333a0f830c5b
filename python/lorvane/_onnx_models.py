"""Transformer models run by onnxruntime, for the embeddings and the
reranker: a model is a Hugging Face name (its files fetched and cached by
``huggingface_hub``) or a folder, and its weights are an ONNX file or
``model.safetensors`` beside its ``config.json``.

Of a model that ships only safetensors (as many Hugging Face models do), an
ONNX graph of its BERT encoder is built in memory from the weights, so that
onnxruntime runs it as it runs a model exported to ONNX; building it needs
the ``onnx`` package.

The graph takes ``input_ids``, ``attention_mask`` and ``token_type_ids``
(int64, batch by tokens) and gives the last hidden states (batch by tokens
by hidden size) or, for a sequence classifier (a cross-encoder), its logits
(batch by labels): the pooler's tanh of the first token's state, then the
classifier. Only the absolute-position BERT architecture with GELU is
built; another architecture is refused by name.
"""

from __future__ import annotations

import importlib
import json
import math
import os
import struct
from typing import Any

MISSING = ("semantic ranking and reranking need the packages onnxruntime, tokenizers, huggingface_hub, numpy "
           "and onnx: pip install 'lorvane[semantic]'")


def need(name: str) -> Any:
    """The module ``name``, or ImportError naming the packages to install."""
    try:
        return importlib.import_module(name)
    except ImportError as error:
        raise ImportError(MISSING) from error


def model_name(model: str | os.PathLike[str]) -> str:
    """How ``model`` is named and recorded: a folder by its absolute path
    (so that it names the same folder from any working directory), a
    Hugging Face name as it is."""
    model = os.fspath(model)
    return os.path.abspath(model) if os.path.isdir(model) else model


def model_file(model: str, name: str) -> str:
    """The path of the file ``name`` of ``model``: within the folder, or
    fetched from Hugging Face (and cached) for a model name."""
    if os.path.isdir(model):
        return os.path.join(model, name)
    return str(need("huggingface_hub").hf_hub_download(model, name))


def load_model(model: str, file: str, threads: int | None, kind: str) -> tuple[Any, Any]:
    """The tokenizer (``tokenizer.json``) and the onnxruntime session
    (:func:`inference_session`) of ``model``. Raises ImportError naming the
    packages when one is missing, and OSError naming the ``kind`` of model
    ("embedding", "reranking") when the model cannot be found or read."""
    tokenizers = need("tokenizers")
    try:
        tokenizer = tokenizers.Tokenizer.from_file(model_file(model, "tokenizer.json"))
        return tokenizer, inference_session(model, file, threads)
    except ImportError:
        raise
    except Exception as error:
        raise OSError(f"cannot load the {kind} model {model!r} ({file}): {error}") from error


def inference_session(model: str, file: str, threads: int | None) -> Any:
    """An onnxruntime session of ``model``'s weights ``file`` on ``threads``
    threads (onnxruntime's default, the cores, when None): an ONNX file, or
    a ``.safetensors`` file whose BERT encoder is built into a graph."""
    onnxruntime = need("onnxruntime")
    source: str | bytes = model_file(model, file)
    if file.endswith(".safetensors"):
        numpy = need("numpy")
        with open(model_file(model, "config.json"), encoding="utf-8") as stream:
            config = json.load(stream)
        source = bert_graph(read_safetensors(str(source), numpy), config, numpy)
    settings = onnxruntime.SessionOptions()
    if threads is not None:
        settings.intra_op_num_threads = threads
    return onnxruntime.InferenceSession(source, settings, providers=["CPUExecutionProvider"])

_DTYPES = {"F32": "float32", "F16": "float16", "F64": "float64"}
# Integer buffers (BERT's saved position ids) are not weights.
_INTEGERS = {"I64", "I32", "I16", "I8", "U8", "BOOL"}

#: The largest safetensors header read: far beyond any real model's.
_MAX_HEADER = 100 * 1024 * 1024


def read_safetensors(path: str, numpy: Any) -> dict[str, Any]:
    """The float tensors of a safetensors file, as float32 arrays by name
    (without a leading ``bert.``, which classifier models put before the
    encoder's names). Raises ValueError for a file that is not safetensors
    or holds a tensor of a type other than float or integer (bfloat16, which
    numpy lacks)."""
    with open(path, "rb") as stream:
        prefix = stream.read(8)
        if len(prefix) != 8:
            raise ValueError(f"{path} is not a safetensors file")
        size = struct.unpack("<Q", prefix)[0]
        if size > _MAX_HEADER:
            raise ValueError(f"{path} is not a safetensors file")
        try:
            header = json.loads(stream.read(size))
        except ValueError as error:
            raise ValueError(f"{path} is not a safetensors file") from error
        data = stream.read()
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        if entry.get("dtype") in _INTEGERS:
            continue
        dtype = _DTYPES.get(entry.get("dtype"))
        if dtype is None:
            raise ValueError(f"{path}: tensor {name} has the type {entry.get('dtype')}, "
                             "not a float type numpy reads")
        start, end = entry["data_offsets"]
        array = numpy.frombuffer(data[start:end], dtype=dtype).reshape(entry["shape"])
        tensors[name.removeprefix("bert.")] = array.astype(numpy.float32)
    return tensors


def bert_graph(weights: dict[str, Any], config: dict[str, Any], numpy: Any) -> bytes:
    """The serialised ONNX model of the BERT encoder ``weights`` and
    ``config`` (``config.json``) describe: with a sequence classifier's head
    when ``config`` names ``BertForSequenceClassification``. Raises
    ValueError for another architecture and KeyError for a missing weight."""
    need("onnx")
    from onnx import TensorProto, helper, numpy_helper

    if config.get("model_type") != "bert":
        raise ValueError(f"only BERT models are built, not {config.get('model_type')!r}")
    if config.get("hidden_act", "gelu") != "gelu" or \
            config.get("position_embedding_type", "absolute") != "absolute":
        raise ValueError("only BERT models with GELU and absolute positions are built")
    classifier = "BertForSequenceClassification" in config.get("architectures", ())
    hidden = int(config["hidden_size"])
    heads = int(config["num_attention_heads"])
    layers = int(config["num_hidden_layers"])
    epsilon = float(config.get("layer_norm_eps", 1e-12))
    head_size = hidden // heads

    initializers: list[Any] = []
    nodes: list[Any] = []
    counter = iter(range(1 << 30))

    def constant(value: Any, name: str | None = None) -> str:
        name = name or f"c{next(counter)}"
        initializers.append(numpy_helper.from_array(numpy.asarray(value), name))
        return name

    def weight(name: str, transpose: bool = False) -> str:
        array = weights[name]
        return constant(numpy.ascontiguousarray(array.T if transpose else array), name)

    def node(op: str, inputs: list[str], **attributes: Any) -> str:
        output = f"{op.lower()}{next(counter)}"
        nodes.append(helper.make_node(op, inputs, [output], **attributes))
        return output

    def dense(x: str, prefix: str) -> str:
        return node("Add", [node("MatMul", [x, weight(prefix + ".weight", True)]),
                            weight(prefix + ".bias")])

    def layer_norm(x: str, prefix: str) -> str:
        return node("LayerNormalization",
                    [x, weight(prefix + ".weight"), weight(prefix + ".bias")],
                    axis=-1, epsilon=epsilon)

    def gelu(x: str) -> str:
        erf = node("Erf", [node("Mul", [x, constant(numpy.float32(1 / math.sqrt(2)))])])
        return node("Mul", [node("Mul", [x, constant(numpy.float32(0.5))]),
                            node("Add", [erf, constant(numpy.float32(1.0))])])

    # Embeddings: word + position (0 to the length) + token type.
    length = node("Gather", [node("Shape", ["input_ids"]), constant(numpy.int64(1))], axis=0)
    positions = node("Range", [constant(numpy.int64(0)), length, constant(numpy.int64(1))])
    x = node("Add", [
        node("Add", [node("Gather", [weight("embeddings.word_embeddings.weight"), "input_ids"]),
                     node("Gather", [weight("embeddings.position_embeddings.weight"),
                                     positions])]),
        node("Gather", [weight("embeddings.token_type_embeddings.weight"), "token_type_ids"])])
    x = layer_norm(x, "embeddings.LayerNorm")

    # Padding is masked out of attention by a large negative score.
    mask = node("Cast", ["attention_mask"], to=TensorProto.FLOAT)
    mask = node("Mul", [node("Sub", [constant(numpy.float32(1.0)), mask]),
                        constant(numpy.float32(-10000.0))])
    mask = node("Unsqueeze", [mask, constant(numpy.array([1, 2], numpy.int64))])
    split_heads = constant(numpy.array([0, 0, heads, head_size], numpy.int64))
    join_heads = constant(numpy.array([0, 0, hidden], numpy.int64))
    scale = constant(numpy.float32(1 / math.sqrt(head_size)))

    for number in range(layers):
        prefix = f"encoder.layer.{number}."

        def heads_of(states: str, name: str, perm: list[int], prefix: str = prefix) -> str:
            projected = dense(states, prefix + "attention.self." + name)
            return node("Transpose", [node("Reshape", [projected, split_heads])], perm=perm)

        query = heads_of(x, "query", [0, 2, 1, 3])
        key = heads_of(x, "key", [0, 2, 3, 1])
        value = heads_of(x, "value", [0, 2, 1, 3])
        scores = node("Add", [node("Mul", [node("MatMul", [query, key]), scale]), mask])
        context = node("MatMul", [node("Softmax", [scores], axis=-1), value])
        context = node("Reshape", [node("Transpose", [context], perm=[0, 2, 1, 3]), join_heads])
        attended = dense(context, prefix + "attention.output.dense")
        x = layer_norm(node("Add", [attended, x]), prefix + "attention.output.LayerNorm")
        inner = gelu(dense(x, prefix + "intermediate.dense"))
        x = layer_norm(node("Add", [dense(inner, prefix + "output.dense"), x]),
                       prefix + "output.LayerNorm")

    if classifier:
        first = node("Gather", [x, constant(numpy.int64(0))], axis=1)
        pooled = node("Tanh", [dense(first, "pooler.dense")])
        x = dense(pooled, "classifier")
        output = helper.make_tensor_value_info(x, TensorProto.FLOAT, ["batch", "labels"])
    else:
        output = helper.make_tensor_value_info(x, TensorProto.FLOAT,
                                               ["batch", "tokens", hidden])
    inputs = [helper.make_tensor_value_info(name, TensorProto.INT64, ["batch", "tokens"])
              for name in ("input_ids", "attention_mask", "token_type_ids")]
    graph = helper.make_graph(nodes, "bert", inputs, [output], initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    return bytes(model.SerializeToString())
