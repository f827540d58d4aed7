export function PullRequestDetailPage() {
  return (
    <section className="px-[30px] py-6">
      <h1 className="text-base font-semibold">PullRequestDetailPage</h1>
    </section>
  );
}
