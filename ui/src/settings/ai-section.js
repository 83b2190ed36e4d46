// Drawn by its own module; empty until then.
export default { render: () => [] };
