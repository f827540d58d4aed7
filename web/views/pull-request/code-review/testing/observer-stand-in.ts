// jsdom lays nothing out: a stand-in IntersectionObserver, told by the test
// which targets are near the view.
export class ObserverStandIn {
  static all: ObserverStandIn[] = [];
  readonly targets = new Set<Element>();
  constructor(
    readonly callback: IntersectionObserverCallback,
    readonly options?: IntersectionObserverInit,
  ) {
    ObserverStandIn.all.push(this);
  }
  observe(target: Element) {
    this.targets.add(target);
  }
  unobserve(target: Element) {
    this.targets.delete(target);
  }
  disconnect() {
    this.targets.clear();
  }
  /** Every observer reports each of its targets as `near` says. */
  static tell(near: (target: Element) => boolean) {
    for (const observer of ObserverStandIn.all)
      observer.callback(
        [...observer.targets].map((target) => ({ target, isIntersecting: near(target) }) as IntersectionObserverEntry),
        observer as unknown as IntersectionObserver,
      );
  }
}
